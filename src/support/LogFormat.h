// The printf-like formatting of log messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "support/Result.h"

namespace vela {

// One argument of a formatted log message: an integer, a floating-point number, a text or
// a pointer.
class LogArg {
 public:
  template <class T>
  requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)LogArg(T v) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T>)
      value_ = static_cast<int64_t>(v);
    else
      value_ = static_cast<uint64_t>(v);
  }
  LogArg(bool v) : value_(static_cast<int64_t>(v)) {}         // NOLINT(google-explicit-constructor)
  LogArg(double v) : value_(v) {}                             // NOLINT(google-explicit-constructor)
  LogArg(float v) : value_(static_cast<double>(v)) {}         // NOLINT(google-explicit-constructor)
  LogArg(const char* v) : value_(std::string(v ? v : "")) {}  // NOLINT(google-explicit-constructor)
  LogArg(std::string v) : value_(std::move(v)) {}             // NOLINT(google-explicit-constructor)
  LogArg(std::string_view v) : value_(std::string(v)) {}      // NOLINT(google-explicit-constructor)
  LogArg(const void* v) : value_(v) {}                        // NOLINT(google-explicit-constructor)

  using Value = std::variant<int64_t, uint64_t, double, std::string, const void*>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Formats MsgFmt with Args, printf-like: "%" [ "-" ] [ width ] [ "." precision ] type, with
// the types d (decimal), u (unsigned decimal), x (upper-case hexadecimal), f, e, g, n, m
// (numbers; n and m with thousands separators), s (text), p (pointer) and "%%" for a
// percent sign. An argument of the wrong kind, a missing argument or an unknown type is an
// error naming the placeholder.
Result<std::string> FormatLogMessage(std::string_view MsgFmt, std::span<const LogArg> Args);

// snprintf into a std::string of the length needed.
std::string FormatC(const char* format, auto... args) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace vela
