// Unsigned integers of fixed width stored least significant byte first, as the zip format,
// the payload footer and the resource table keep them.
#pragma once

#include <cstdint>
#include <vector>

namespace vela {

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadLe64(const uint8_t* p) { return LoadLe32(p) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32); }

// Writes the low `width` bytes of `v` at `p`.
inline void StoreLe(uint8_t* p, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLe16(uint8_t* p, uint16_t v) { StoreLe(p, v, 2); }
inline void StoreLe32(uint8_t* p, uint32_t v) { StoreLe(p, v, 4); }
inline void StoreLe64(uint8_t* p, uint64_t v) { StoreLe(p, v, 8); }

// Appends the low `width` bytes of `v` to `out`.
inline void AppendLe(std::vector<uint8_t>& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendLe16(std::vector<uint8_t>& out, uint16_t v) { AppendLe(out, v, 2); }
inline void AppendLe32(std::vector<uint8_t>& out, uint32_t v) { AppendLe(out, v, 4); }
inline void AppendLe64(std::vector<uint8_t>& out, uint64_t v) { AppendLe(out, v, 8); }

}  // namespace vela
