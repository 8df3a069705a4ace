// The cryptography the program needs, behind one small interface: AES-256 in CBC mode
// without padding and MD5 (the option blob), SHA-256 and Ed25519 signature checks
// (updates), random bytes. OpenSSL's libcrypto serves on Linux (openssl/), Windows' own
// CNG (BCrypt) and a statically linked libgcrypt for Ed25519 serve on Windows (win32/).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace vela::crypto {

using Md5Digest = std::array<uint8_t, 16>;
using Sha256Digest = std::array<uint8_t, 32>;
using Aes256Key = std::array<uint8_t, 32>;
using AesIv = std::array<uint8_t, 16>;

inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

Md5Digest Md5(std::span<const uint8_t> data);

// SHA-256 over data given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::span<const uint8_t> data);
  Sha256Digest Final();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// AES-256-CBC without padding: the data is a whole number of 16-byte blocks (an error
// otherwise, or when the system's cipher fails).
Result<std::vector<uint8_t>> Aes256CbcDecrypt(const Aes256Key& key, const AesIv& iv, std::span<const uint8_t> data);
Result<std::vector<uint8_t>> Aes256CbcEncrypt(const Aes256Key& key, const AesIv& iv, std::span<const uint8_t> data);

// Fills `out` from the system's cryptographic random source; false when it fails.
[[nodiscard]] bool RandomBytes(std::span<uint8_t> out);

// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` under the
// 32-byte `publicKey`.
bool VerifyEd25519(std::span<const uint8_t> publicKey, std::string_view message, std::span<const uint8_t> signature);

}  // namespace vela::crypto
