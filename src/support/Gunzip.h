// Data stored gzip-compressed in the program's resources (the port-80 router's binary):
// told apart from plain data by the gzip magic, unpacked with a bound on the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/Result.h"

namespace vela {

// True when `data` starts with the gzip magic (1f 8b). No ELF file, systemd unit or other
// plain resource does.
bool IsGzip(std::span<const uint8_t> data);

// The unpacked bytes of the gzip member in `data`; an error for damaged data, for data that
// ends early or has bytes after the member, and for a result larger than `limit` bytes.
Result<std::vector<uint8_t>> Gunzip(std::span<const uint8_t> data, size_t limit);

// `data` as it is, or unpacked when it is gzip-compressed.
Result<std::vector<uint8_t>> GunzipIfCompressed(std::vector<uint8_t> data, size_t limit);

}  // namespace vela
