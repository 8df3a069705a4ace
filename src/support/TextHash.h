#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vela {

// Eight upper-case hex digits of Bob Jenkins' lookup3 `hashlittle` (initial value 0)
// over the UTF-16LE bytes of `text` (given as UTF-8). Names the per-program folders.
std::string TextHashHex(std::string_view text);

// lookup3 `hashlittle` over raw bytes.
uint32_t HashLittle(const void* key, size_t length, uint32_t initval);

}  // namespace vela
