// Decoding of the option blob "User_Data": Base64 text -> MD5-tagged AES-256-CBC
// ciphertext -> JSON text in the ANSI code page -> option set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "startup/uOptions_Param.h"
#include "support/Result.h"

namespace vela {

inline constexpr char kOptionResourceName[] = "User_Data";
inline constexpr char kInvalidBufferSize[] = "Invalid Buffer Size for Decryption";

struct DecryptedBlob {
  std::string plaintext;  // raw bytes, zero padding included
  bool tagMatched = false;
};

// MD5 of the upper-case hex text of `ciphertext`.
std::vector<uint8_t> BlobTag(const uint8_t* ciphertext, size_t size);

// The 32-byte key (key text + 16 zero bytes) or the 16-byte IV from its text:
// one byte per character, cut or filled with zero bytes to `size`.
std::vector<uint8_t> KeyBytes(std::string_view text, size_t size);

// Checks the tag and decrypts the ciphertext. A blob shorter than 16 bytes or a wrong tag
// gives empty text and tagMatched false; a ciphertext that is not a whole number of
// blocks (with a good tag) is the fatal error kInvalidBufferSize.
Result<DecryptedBlob> DecryptTaggedBlob(const std::vector<uint8_t>& blob, std::string_view keyText,
                                        std::string_view ivText);

// The whole decoding of the resource bytes. No resource, a damaged blob or text that is
// not JSON give the defaults silently; the fatal cases give an error naming the failure.
Result<OptionSet> DecodeOptionBlob(const std::optional<std::vector<uint8_t>>& resource, std::string_view keyText,
                                   std::string_view ivText);

// The same with the key and IV of the build settings, reading "User_Data" from the
// program file at `programPath`.
Result<OptionSet> LoadOptionSetFromProgram(const std::string& programPath);

}  // namespace vela
