// The application's default error handler: an exception that escapes an event handler is
// caught where the platform dispatches the event, shown to the user, and the program goes on.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vela::platform {

// Receives the error text; without a handler the text goes to stderr.
void SetDefaultErrorHandler(std::function<void(const std::string&)> handler);
void ReportUnhandledError(const std::string& text);

// Runs `f`, turning an escaping exception into a report.
template <class F>
void GuardedCall(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ReportUnhandledError(e.what());
  } catch (...) {
    ReportUnhandledError("Unknown error");
  }
}

}  // namespace vela::platform
