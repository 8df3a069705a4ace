// Encodes an option set's JSON text into the blob that the shell decodes: text in the
// ANSI code page, zero padding to 16, AES-256-CBC, MD5 tag of the ciphertext's upper-case
// hex, Base64 in lines of 76 characters separated by CR LF.
#pragma once

#include <string>
#include <string_view>

#include "support/Result.h"

namespace vela::pack {

Result<std::string> EncodeOptionBlob(std::string_view jsonUtf8, std::string_view keyText, std::string_view ivText);

// The same with the key and IV of the build settings.
Result<std::string> EncodeOptionBlob(std::string_view jsonUtf8);

}  // namespace vela::pack
