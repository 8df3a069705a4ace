#include "support/Gunzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

namespace vela {

bool IsGzip(std::span<const uint8_t> data) { return data.size() >= 2 && data[0] == 0x1f && data[1] == 0x8b; }

Result<std::vector<uint8_t>> Gunzip(std::span<const uint8_t> data, size_t limit) {
  if (!IsGzip(data)) return Error{"not gzip data"};
  if (data.size() > std::numeric_limits<uInt>::max()) return Error{"gzip data too large"};
  z_stream z{};
  // 16 + the largest window: a gzip header and trailer (with its CRC-32 check), nothing else.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return Error{"cannot start the gzip decoder"};
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  // One byte more than allowed may be produced: it tells a result over the limit from one
  // that fills it exactly.
  const size_t cap = limit == std::numeric_limits<size_t>::max() ? limit : limit + 1;
  std::vector<uint8_t> out;
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < cap) {
    const size_t before = out.size();
    const size_t step = std::min<size_t>(std::max<size_t>(data.size() * 2, 64 * 1024), cap - before);
    out.resize(before + step);
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(step);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(before + (step - z.avail_out));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the data ends inside the member
  }
  const bool complete = rc == Z_STREAM_END;
  const bool trailing = z.avail_in != 0;
  inflateEnd(&z);
  if (out.size() > limit) return Error{"gzip data unpacks to more than " + std::to_string(limit) + " bytes"};
  if (complete && trailing) return Error{"gzip data has bytes after its end"};
  if (complete) return out;
  if (rc == Z_OK || rc == Z_BUF_ERROR) return Error{"gzip data ends early"};
  return Error{"damaged gzip data"};
}

Result<std::vector<uint8_t>> GunzipIfCompressed(std::vector<uint8_t> data, size_t limit) {
  if (!IsGzip(data)) return data;
  return Gunzip(data, limit);
}

}  // namespace vela
