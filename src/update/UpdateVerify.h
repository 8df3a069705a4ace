// Checks that decide whether a downloaded program may replace the running one: its
// SHA-256, the author's Ed25519 signature over the whole control file, the public key that
// the program carries (or the build's), and the program id that names the program.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// The text that the author signs for one update: every key of the control file's section
// "update" but "signature", in a canonical form (docs/update.md): the line
// "Vela_Run update 2", then one line "name=value" per key, sorted by name (bytes), each
// ending in LF. It binds the content, size, name, version, what's-new text and the program
// the update is for together, so no signed piece can be offered with another.
std::string SignedControlText(const std::vector<std::pair<std::string, std::string>>& fields);

// The raw-data resource in which the packer stores the program id (16 bytes), which tells
// the builds of one program from those of any other.
inline constexpr char kProgramIdResourceName[] = "PROGRAM_ID";
inline constexpr size_t kProgramIdSize = 16;
// The program id of the program at `programPath` in 32 lower-case hexadecimal digits. An
// error when it carries none or a damaged one.
Result<std::string> ProgramIdOf(const std::string& programPath);
// True when `text` is a program id as the control file writes it: 32 hexadecimal digits.
bool IsProgramIdText(std::string_view text);

// True when `signature` is a valid Ed25519 signature of `message` under `key`.
bool VerifyEd25519(const PublicKey& key, std::string_view message, const std::vector<uint8_t>& signature);

// The key that checks updates of the program at `programPath`: its UPDATE_KEY resource,
// else `buildKeyHex` (the build setting). An error when the resource is damaged, or when
// neither is there (every update is then refused).
Result<PublicKey> UpdatePublicKeyOf(const std::string& programPath, std::string_view buildKeyHex);

}  // namespace vela::update
