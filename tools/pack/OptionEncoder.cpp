#include "pack/OptionEncoder.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "build_settings.h"
#include "startup/OptionBlob.h"
#include "support/Base64.h"
#include "support/CodePage.h"

namespace vela::pack {

Result<std::string> EncodeOptionBlob(std::string_view jsonUtf8, std::string_view keyText, std::string_view ivText) {
  std::string plain = Utf8ToAnsi(jsonUtf8);
  plain.resize((plain.size() + 15) / 16 * 16, '\0');

  std::vector<uint8_t> key = KeyBytes(keyText.substr(0, std::min<size_t>(keyText.size(), 16)), 32);
  std::vector<uint8_t> iv = KeyBytes(ivText, 16);
  std::vector<uint8_t> blob(plain.size());
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int written = 0;
  int tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), blob.data(), &written, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), blob.data() + written, &tail) != 1)
    return Error{"AES encryption failed"};

  std::vector<uint8_t> tag = BlobTag(blob.data(), blob.size());
  blob.insert(blob.end(), tag.begin(), tag.end());
  return Base64Encode(blob.data(), blob.size(), 76);
}

Result<std::string> EncodeOptionBlob(std::string_view jsonUtf8) {
  return EncodeOptionBlob(jsonUtf8, settings::kOptionKeyText, settings::kOptionIvText);
}

}  // namespace vela::pack
