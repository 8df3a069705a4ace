// Fuzzes the reader of a request's Range header, text any local client sends. Whatever it
// answers must hold together: a range lies inside the body and is not empty, and the
// Content-Range text names exactly that range and the body's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "content/ByteRange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first eight bytes give the body's size, the rest is the header's value.
  uint64_t bodySize = 0;
  if (size >= sizeof bodySize) {
    std::memcpy(&bodySize, data, sizeof bodySize);
    data += sizeof bodySize;
    size -= sizeof bodySize;
  }
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  const vela::ByteRangeAsk ask = vela::ParseByteRange(header, bodySize);
  const std::string sizeText = "/" + std::to_string(bodySize);
  switch (ask.kind) {
    case vela::ByteRangeAsk::Kind::kWhole:
      break;
    case vela::ByteRangeAsk::Kind::kRange: {
      if (ask.length == 0 || ask.offset >= bodySize || ask.length > bodySize - ask.offset) std::abort();
      const std::string expected =
          "bytes " + std::to_string(ask.offset) + "-" + std::to_string(ask.offset + ask.length - 1) + sizeText;
      if (vela::ContentRangeValue(ask, bodySize) != expected) std::abort();
      break;
    }
    case vela::ByteRangeAsk::Kind::kUnsatisfiable:
      if (header.empty() || vela::ContentRangeValue(ask, bodySize) != "bytes */" + std::to_string(bodySize))
        std::abort();
      break;
  }
  return 0;
}
