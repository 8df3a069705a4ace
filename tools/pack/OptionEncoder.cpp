/*
 * Turns option JSON into the text blob stored in a packaged program, in a fixed chain where each
 * step works on the output of the one before; the one-argument overload only supplies the key and
 * IV texts.
 */
#include "pack/OptionEncoder.h"

#include <algorithm>
#include <vector>

#include "build_settings.h"
#include "crypto/Crypto.h"
#include "startup/OptionBlob.h"
#include "support/Base64.h"
#include "support/CodePage.h"

namespace vela::pack {

Result<std::string> EncodeOptionBlob(std::string_view jsonUtf8, std::string_view keyText, std::string_view ivText) {
  std::string plain = Utf8ToAnsi(jsonUtf8);
  // Rounds up to whole 16-byte blocks: 17 bytes become 32, 16 stay 16 and 0 stay 0.
  plain.resize((plain.size() + 15) / 16 * 16, '\0');

  crypto::Aes256Key key{};
  crypto::AesIv iv{};
  // Only the first 16 characters of the key text count, while the IV text is passed whole.
  const std::vector<uint8_t> keyBytes = KeyBytes(keyText.substr(0, std::min<size_t>(keyText.size(), 16)), key.size());
  const std::vector<uint8_t> ivBytes = KeyBytes(ivText, iv.size());
  std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
  std::copy(ivBytes.begin(), ivBytes.end(), iv.begin());
  Result<std::vector<uint8_t>> encrypted =
      crypto::Aes256CbcEncrypt(key, iv, std::span(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
  if (!encrypted) return Error{"AES encryption failed"};
  std::vector<uint8_t> blob = std::move(*encrypted);

  // The tag covers the ciphertext alone, so it is computed before anything is appended to the
  // vector.
  std::vector<uint8_t> tag = BlobTag(blob.data(), blob.size());
  blob.insert(blob.end(), tag.begin(), tag.end());
  return Base64Encode(blob.data(), blob.size(), 76);
}

Result<std::string> EncodeOptionBlob(std::string_view jsonUtf8) {
  return EncodeOptionBlob(jsonUtf8, settings::kOptionKeyText, settings::kOptionIvText);
}

}  // namespace vela::pack
