// Checks that decide whether a downloaded program may replace the running one: its
// SHA-256, the author's Ed25519 signature over what the control file offers, and the
// public key that the program carries (or the build's).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace vela::update {

// The raw-data resource in which the packer stores the author's public key (32 bytes).
inline constexpr char kUpdateKeyResourceName[] = "UPDATE_KEY";
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

using PublicKey = std::array<uint8_t, kPublicKeySize>;
using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 over data given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const uint8_t* data, size_t size);
  Sha256Digest Final();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

std::string HexText(const uint8_t* data, size_t size);  // lower case
// The public key from 64 hexadecimal digits (surrounding white space ignored).
Result<PublicKey> ParsePublicKeyHex(std::string_view text);

// The text that the author signs for one update: it binds the program's content (SHA-256),
// its file name and its version together, so no signed piece can be offered with another.
std::string SignedUpdateText(std::string_view sha256Hex, std::string_view fileName, std::string_view versionText);

// True when `signature` is a valid Ed25519 signature of `message` under `key`.
bool VerifyEd25519(const PublicKey& key, std::string_view message, const std::vector<uint8_t>& signature);

// The key that checks updates of the program at `programPath`: its UPDATE_KEY resource,
// else `buildKeyHex` (the build setting). An error when the resource is damaged, or when
// neither is there (every update is then refused).
Result<PublicKey> UpdatePublicKeyOf(const std::string& programPath, std::string_view buildKeyHex);

}  // namespace vela::update
