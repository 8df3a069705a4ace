// Base64 of the standard alphabet with "=" padding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

// Decodes `text`; every character outside the alphabet (line breaks included) is skipped,
// and decoding ends at the first "=".
std::vector<uint8_t> Base64Decode(std::string_view text);

// Encodes `data`; with `lineLength` > 0 the text is broken into lines of that many
// characters separated by CR LF.
std::string Base64Encode(const uint8_t* data, size_t size, size_t lineLength = 0);

}  // namespace vela
