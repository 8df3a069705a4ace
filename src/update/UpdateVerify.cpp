/*
 * Supplies the checks that an update passes before it replaces the program. The control file's
 * fields become one fixed text, whose signature is tested with the key found for the running
 * program; the program id then ties the offer to that program. The hash is fed while the download
 * arrives, and its hexadecimal form is compared with the signed one.
 */
#include "update/UpdateVerify.h"

#include <algorithm>
#include <cctype>

#include "crypto/Crypto.h"
#include "support/Resources.h"

namespace vela::update {

struct Sha256::Context {
  crypto::Sha256 hash;
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {}
// Defined here, where Context is complete, because the unique_ptr must be able to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(const uint8_t* data, size_t size) { ctx_->hash.Update(std::span(data, size)); }

Sha256Digest Sha256::Final() { return ctx_->hash.Final(); }

// Each byte gives two digits, high half first: 0xAF becomes "af".
std::string HexText(const uint8_t* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

Result<PublicKey> ParsePublicKeyHex(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Checked after trimming, so the loop's highest index, 2 * 31 + 1 = 63, is inside the text.
  if (text.size() != kPublicKeySize * 2) return Error{"a public key is 64 hexadecimal digits"};
  PublicKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    const auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return Error{"a public key is 64 hexadecimal digits"};
    // For "3f" this is 3 * 16 + 15 = 63.
    key[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return key;
}

// The signature cannot cover itself, so it is left out. Sorting makes the result independent of
// the order in the file: newsize=10 before file=a still gives "file=a" first. Signer and checker
// must build identical bytes, so a change here invalidates existing signatures.
std::string SignedControlText(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::pair<std::string, std::string>> sorted;
  for (const auto& field : fields)
    if (field.first != "signature") sorted.push_back(field);
  std::sort(sorted.begin(), sorted.end());
  std::string text = "Vela_Run update 2\n";
  for (const auto& [name, value] : sorted) text += name + "=" + value + "\n";
  return text;
}

Result<std::string> ProgramIdOf(const std::string& programPath) {
  std::optional<std::vector<uint8_t>> id =
      LoadResourceFromFile(programPath, kProgramIdResourceName, ResourceType::RawData);
  if (!id) return Error{"the program carries no program id"};
  if (id->size() != kProgramIdSize) return Error{"the program's program id is damaged"};
  return HexText(id->data(), id->size());
}

// Accepts upper case as well, while ProgramIdOf returns lower case, so convert before comparing
// the two.
bool IsProgramIdText(std::string_view text) {
  if (text.size() != kProgramIdSize * 2) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool VerifyEd25519(const PublicKey& key, std::string_view message, const std::vector<uint8_t>& signature) {
  return crypto::VerifyEd25519(key, message, signature);
}

Result<PublicKey> UpdatePublicKeyOf(const std::string& programPath, std::string_view buildKeyHex) {
  std::optional<std::vector<uint8_t>> carried =
      LoadResourceFromFile(programPath, kUpdateKeyResourceName, ResourceType::RawData);
  if (carried) {
    // A key resource of the wrong size is an error and does not fall back to the build's key; that
    // one is used just when the resource cannot be loaded.
    if (carried->size() != kPublicKeySize) return Error{"the program's update key is damaged"};
    PublicKey key{};
    std::copy(carried->begin(), carried->end(), key.begin());
    return key;
  }
  if (buildKeyHex.empty()) return Error{"neither the program nor the build carries an update key"};
  Result<PublicKey> built = ParsePublicKeyHex(buildKeyHex);
  if (!built) return Error{"the build's update key is not valid: " + built.error()};
  return built;
}

}  // namespace vela::update
