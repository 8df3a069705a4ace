/*
 * Reads a version text strictly from left to right and compares it, number by number, with the
 * oldest accepted runtime.
 */
#include "webview2/RuntimeVersion.h"

#include <charconv>

namespace vela::webview2 {

std::optional<RuntimeVersion> ParseRuntimeVersion(std::string_view text) {
  if (size_t space = text.find(' '); space != std::string_view::npos) text = text.substr(0, space);
  RuntimeVersion version{};
  size_t part = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (true) {
    // Tested before each number is read, so a fifth part can't write past the array and an empty
    // part, as in "1..2", ends the parse.
    if (part == version.size() || at == end || *at < '0' || *at > '9') return std::nullopt;
    auto [next, error] = std::from_chars(at, end, version[part]);
    if (error != std::errc{}) return std::nullopt;
    ++part;
    at = next;
    if (at == end) break;
    if (*at != '.') return std::nullopt;
    ++at;
  }
  if (part != version.size()) return std::nullopt;
  return version;
}

bool IsRuntimeTooOld(std::string_view text) {
  std::optional<RuntimeVersion> version = ParseRuntimeVersion(text);
  if (!version) return true;
  return *version < *ParseRuntimeVersion(kMinimumRuntimeVersion);
}

}  // namespace vela::webview2
