/*
 * Builds plain-text error answers, either as raw HTTP bytes or as a 500 WebResponse that carries
 * an exception's class name and message.
 */
#include "content/WebResponse.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace vela {

std::string ExceptionClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // __cxa_demangle allocates its result with malloc, so it is freed here, once name holds a copy;
  // freeing null does nothing.
  std::free(demangled);
  // Only a leading prefix goes, six characters long: "vela::ArchiveError" becomes "ArchiveError".
  if (name.starts_with("vela::")) name.erase(0, 6);
  return name;
}

std::string FixedAnswer(int status, std::string_view reason) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  // The body is the reason alone, so "Not Found" gives a length of 9.
  answer += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(reason.size()) + "\r\n";
  for (const auto& [name, value] : kSafetyHeaders) answer += std::string(name) + ": " + std::string(value) + "\r\n";
  answer += "Connection: close\r\n\r\n";
  answer += reason;
  return answer;
}

WebResponse ExceptionResponse(const std::exception& e) {
  WebResponse r;
  r.StatusCode = 500;
  r.ContentType = "text/plain";
  std::string body = "Exception Class: " + ExceptionClassName(e) + " \r\nMessage: " + e.what();
  r.Content.assign(body.begin(), body.end());
  return r;
}

}  // namespace vela
