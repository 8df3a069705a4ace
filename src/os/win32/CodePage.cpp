/*
 * Converts text between two named code pages by way of UTF-16, the form both Windows conversion
 * calls share. The names are first mapped to Windows numbers. An unknown name, empty input or
 * input that cannot be decoded gives the input back unchanged, with no sign of an error.
 */
#include "os/CodePage.h"

#include <windows.h>

#include <cstdlib>
#include <optional>

namespace vela::os {
namespace {

// Only ASCII letters change, whatever the locale, so the name comparisons do not depend on the
// machine's settings.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The Windows code page number of an iconv code page name.
std::optional<UINT> CodePageNumber(const char* name) {
  const std::string n = Upper(name);
  if (n == "UTF-8" || n == "UTF8") return CP_UTF8;
  if (n == "GBK" || n == "GB2312" || n == "EUC-CN") return 936;
  if (n == "BIG5") return 950;
  if (n == "SHIFT_JIS" || n == "SJIS") return 932;
  if (n == "EUC-KR") return 949;
  if (n == "ISO-8859-1" || n == "LATIN1") return 28591;
  for (const char* prefix : {"CP", "WINDOWS-", "MS"}) {
    const std::string p = prefix;
    // "CP1252" gives 1252 and "windows-1251" gives 1251. "CP" alone is too short, and "CP12X"
    // fails because strtoul stops at the X.
    if (n.size() > p.size() && n.starts_with(p)) {
      char* end = nullptr;
      const unsigned long number = std::strtoul(n.c_str() + p.size(), &end, 10);
      if (end && *end == '\0' && number > 0 && number < 65536) return static_cast<UINT>(number);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ConvertCodePage(std::string_view in, const char* from, const char* to, std::string_view substitute) {
  const std::optional<UINT> source = CodePageNumber(from);
  const std::optional<UINT> target = CodePageNumber(to);
  if (!source || !target || in.empty()) return std::string(in);
  const int size = static_cast<int>(in.size());
  // This call only counts the UTF-16 units; the next one fills a string of just that size.
  const int wide = ::MultiByteToWideChar(*source, 0, in.data(), size, nullptr, 0);
  if (wide <= 0) return std::string(in);
  std::wstring text(static_cast<size_t>(wide), L'\0');
  ::MultiByteToWideChar(*source, 0, in.data(), size, text.data(), wide);
  // UTF-8 has no default character; the other code pages put `substitute` (one byte of
  // it, the API takes one character) where they lack a character.
  const bool toUtf8 = *target == CP_UTF8;
  const std::string fallback = substitute.empty() ? std::string("?") : std::string(substitute.substr(0, 1));
  const int n =
      ::WideCharToMultiByte(*target, 0, text.data(), wide, nullptr, 0, toUtf8 ? nullptr : fallback.c_str(), nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(*target, 0, text.data(), wide, out.data(), n, toUtf8 ? nullptr : fallback.c_str(), nullptr);
  return out;
}

}  // namespace vela::os
