// What the request handler answers, and the 500 answer for an error that left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vela {

// A body made while it is sent.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  // The body's length, sent as its Content-Length.
  virtual uint64_t size() const = 0;
  // Puts the next bytes (at most `max`) into `buffer` and returns how many; 0 at the end.
  // A throw ends the connection without completing the body, so the client sees it cut.
  virtual size_t Read(uint8_t* buffer, size_t max) = 0;
  // Limits the body to its bytes [offset, offset + length) (inside size()), before the
  // first Read; size() then gives `length`.
  virtual void Seek(uint64_t offset, uint64_t length) = 0;
};

// What the request handler answers. An empty ContentType sends no Content-Type header.
struct WebResponse {
  int StatusCode = 200;
  std::string ContentType;
  std::vector<uint8_t> Content;        // body bytes
  std::unique_ptr<ResponseBody> Body;  // when set, the body instead of Content
  // The body is the whole resource, so that a 200 answer can give one range of it (206)
  // when the request asks for one. Off for answers that stand in for content that could
  // not be read.
  bool AcceptsRanges = false;
};

// Headers every answer of the server carries: no content sniffing, no reading of our
// answers by pages of other origins, no framing of our pages by them (both the current
// and the older header), and no window of another origin keeping a handle on ours.
inline constexpr std::pair<std::string_view, std::string_view> kSafetyHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Content-Security-Policy", "frame-ancestors 'self'"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
};

// A complete HTTP/1.1 answer with `status`, its reason phrase as a plain-text body, the
// safety headers and "Connection: close", for answers sent before any worker sees the
// connection.
std::string FixedAnswer(int status, std::string_view reason);

// Name of an exception's class for the 500 answer: the dynamic type, demangled, without
// the "vela::" namespace.
std::string ExceptionClassName(const std::exception& e);

// The 500 answer for an error that left the request handler.
WebResponse ExceptionResponse(const std::exception& e);

}  // namespace vela
