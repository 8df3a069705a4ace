// The Range header of a request: which bytes of an answer of a known size it asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vela {

struct ByteRangeAsk {
  enum class Kind {
    kWhole,          // no usable Range header: the whole body, 200
    kRange,          // one range, 206: bytes [offset, offset + length)
    kUnsatisfiable,  // no range of the header lies in the body: 416
  };
  Kind kind = Kind::kWhole;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// What `header` (the Range header's value) asks of a body of `size` bytes. Only the
// "bytes" unit is understood; any other unit or a malformed header is ignored (the whole
// body), as HTTP asks. Of several ranges only the first one that lies in the body is
// served: media players and downloaders ask for one range at a time, and a multipart
// answer would cost a second framing of the body for no client of ours. A suffix range
// of an empty body ("-n") gives the whole (empty) body.
ByteRangeAsk ParseByteRange(std::string_view header, uint64_t size);

// "bytes a-b/size" for a range, "bytes */size" for an unsatisfiable one.
std::string ContentRangeValue(const ByteRangeAsk& ask, uint64_t size);

}  // namespace vela
