// What the request handler answers, and the 500 answer for an error that left it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace vela {

// What the request handler answers. An empty ContentType sends no Content-Type header.
struct WebResponse {
  int StatusCode = 200;
  std::string ContentType;
  std::vector<uint8_t> Content;  // body bytes
};

// Name of an exception's class for the 500 answer: the dynamic type, demangled, without
// the "vela::" namespace.
std::string ExceptionClassName(const std::exception& e);

// The 500 answer for an error that left the request handler.
WebResponse ExceptionResponse(const std::exception& e);

}  // namespace vela
