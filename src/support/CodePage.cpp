/*
 * Converts text between UTF-8 and the configured ANSI code page through os::ConvertCodePage, or
 * just copies it when the two are the same.
 */
#include "support/CodePage.h"

#include <algorithm>

#include "build_settings.h"
#include "os/CodePage.h"

namespace vela {
namespace {

// Folds only A to Z, so the result does not depend on the locale; the lengths must match too.
bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool IsUtf8Name(const char* name) { return SameLetters(name, "UTF-8") || SameLetters(name, "UTF8"); }

}  // namespace

bool AnsiIsUtf8() { return IsUtf8Name(settings::kAnsiCodePage); }

std::string AnsiToUtf8(std::string_view bytes) {
  if (AnsiIsUtf8()) return std::string(bytes);
  return os::ConvertCodePage(bytes, settings::kAnsiCodePage, "UTF-8", "\xEF\xBF\xBD");
}

std::string Utf8ToAnsi(std::string_view text) {
  if (AnsiIsUtf8()) return std::string(text);
  return os::ConvertCodePage(text, "UTF-8", settings::kAnsiCodePage, "?");
}

}  // namespace vela
