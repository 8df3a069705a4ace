/*
 * Turns the packed option resource into an OptionSet. Data runs from Base64 text through the tag
 * check and AES decryption in DecryptTaggedBlob, then through code-page conversion and JSON
 * parsing in DecodeOptionBlob, to LoadOptions. Damage found by the tag or the parser ends in
 * default options, while a bad ciphertext length, a failed decryption, a non-object root or a bad
 * option value comes back as an Error.
 */
#include "startup/OptionBlob.h"

#include <algorithm>

#include "build_settings.h"
#include "crypto/Crypto.h"
#include "support/Base64.h"
#include "support/CodePage.h"
#include "support/Resources.h"

namespace vela {

std::vector<uint8_t> BlobTag(const uint8_t* ciphertext, size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: the byte 0xA7 adds 'A' and then '7'. The digest covers this text, so the
    // letter case matters too.
    hex.push_back(kHex[ciphertext[i] >> 4]);
    hex.push_back(kHex[ciphertext[i] & 15]);
  }
  const crypto::Md5Digest digest = crypto::Md5(std::span(reinterpret_cast<const uint8_t*>(hex.data()), hex.size()));
  return {digest.begin(), digest.end()};
}

std::vector<uint8_t> KeyBytes(std::string_view text, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  for (size_t i = 0; i < size && i < text.size(); ++i) bytes[i] = static_cast<uint8_t>(text[i]);
  return bytes;
}

Result<DecryptedBlob> DecryptTaggedBlob(const std::vector<uint8_t>& blob, std::string_view keyText,
                                        std::string_view ivText) {
  DecryptedBlob out;
  if (blob.size() < 16) return out;
  // The tag is the last 16 bytes: a 48-byte blob holds 32 bytes of ciphertext.
  const size_t cipherSize = blob.size() - 16;
  std::vector<uint8_t> tag = BlobTag(blob.data(), cipherSize);
  if (!std::equal(tag.begin(), tag.end(), blob.begin() + static_cast<std::ptrdiff_t>(cipherSize))) return out;
  out.tagMatched = true;
  if (cipherSize % 16 != 0) return Error{kInvalidBufferSize};
  // A blob of nothing but a matching tag is valid and gives empty plaintext with tagMatched true.
  if (cipherSize == 0) return out;

  // The key text fills the first 16 of the 32 key bytes; the rest stay zero.
  crypto::Aes256Key key{};
  crypto::AesIv iv{};
  const std::vector<uint8_t> keyBytes = KeyBytes(keyText.substr(0, std::min<size_t>(keyText.size(), 16)), key.size());
  const std::vector<uint8_t> ivBytes = KeyBytes(ivText, iv.size());
  std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
  std::copy(ivBytes.begin(), ivBytes.end(), iv.begin());
  Result<std::vector<uint8_t>> plain = crypto::Aes256CbcDecrypt(key, iv, std::span(blob.data(), cipherSize));
  if (!plain) return Error{"AES decryption failed"};
  out.plaintext.assign(plain->begin(), plain->end());
  return out;
}

Result<OptionSet> DecodeOptionBlob(const std::optional<std::vector<uint8_t>>& resource, std::string_view keyText,
                                   std::string_view ivText) {
  if (!resource) return OptionSet{};
  std::string_view base64(reinterpret_cast<const char*>(resource->data()), resource->size());
  // tagMatched is not looked at here, because a wrong tag leaves the plaintext empty and ParseJson
  // then finds no value.
  Result<DecryptedBlob> decrypted = DecryptTaggedBlob(Base64Decode(base64), keyText, ivText);
  if (!decrypted) return Error{decrypted.error()};
  std::string text = AnsiToUtf8(decrypted->plaintext);
  std::erase(text, '\0');
  std::optional<JsonValue> json = ParseJson(text);
  if (!json) return OptionSet{};
  if (json->kind != JsonValue::Kind::Object)
    return Error{"Invalid class typecast: the option set is not a JSON object"};
  return LoadOptions(*json);
}

Result<OptionSet> LoadOptionSetFromProgram(const std::string& programPath) {
  return DecodeOptionBlob(LoadResourceFromFile(programPath, kOptionResourceName, ResourceType::RawData),
                          settings::kOptionKeyText, settings::kOptionIvText);
}

}  // namespace vela
