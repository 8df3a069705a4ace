/*
 * Keeps one process-wide handler that receives the text of reported errors.
 */
#include "platform/ErrorHandler.h"

#include <cstdio>

namespace vela::platform {

namespace {
std::function<void(const std::string&)>& Handler() {
  // Function-local, so it is constructed on first use, even during another file's static
  // initialisation.
  static std::function<void(const std::string&)> handler;
  return handler;
}
}  // namespace

void SetDefaultErrorHandler(std::function<void(const std::string&)> handler) { Handler() = std::move(handler); }

void ReportUnhandledError(const std::string& text) {
  if (Handler()) {
    Handler()(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

}  // namespace vela::platform
