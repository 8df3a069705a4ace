/*
 * Derives desktop and package identifiers from a program's file name. AsciiNameOf folds the name
 * to ASCII with a table checked at compile time, and adds a hash of the original bytes when some
 * character has no entry. ApplicationIdElement and PackageNameFor both start from that result,
 * then apply their own character set, separator and length limit. When a hash is present they
 * shorten only the readable part, so the hash survives in long names.
 */
#include "support/ApplicationId.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "support/TextHash.h"

namespace vela {

namespace {
constexpr size_t kMaxElement = 200;
constexpr size_t kMaxPackageName = 100;
constexpr size_t kHashDigits = 8;

struct AsciiForm {
  char32_t codePoint;
  const char* text;
};

constexpr AsciiForm kAsciiForms[] = {
#define X(codePoint, text) {codePoint, text},
#include "support/AsciiForms.inc"
#undef X
};

// Looked up by binary search: the table must stay sorted, one row per code point.
constexpr bool AsciiFormsSorted() {
  // The >= rejects duplicates as well as rows out of order.
  for (size_t i = 1; i < std::size(kAsciiForms); ++i)
    if (kAsciiForms[i - 1].codePoint >= kAsciiForms[i].codePoint) return false;
  return true;
}
static_assert(AsciiFormsSorted(), "AsciiForms.inc must be sorted by code point");

const char* AsciiFormOf(char32_t c) {
  const auto* end = std::end(kAsciiForms);
  const auto* it = std::lower_bound(std::begin(kAsciiForms), end, c,
                                    [](const AsciiForm& f, char32_t value) { return f.codePoint < value; });
  // lower_bound gives the first row not below c, which may be a different character or the end,
  // hence both tests.
  return it != end && it->codePoint == c ? it->text : nullptr;
}

// Decodes the UTF-8 character at text[i] into out and moves i past it. A byte that does not
// start a well-formed character (overlong forms and surrogates included) is stepped over
// alone, and false returned.
bool NextCodePoint(std::string_view text, size_t& i, char32_t& out) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    ++i;
    return false;
  }
  if (i + length > text.size()) {
    ++i;
    return false;
  }
  for (size_t k = 1; k < length; ++k) {
    // Only the lead byte is skipped on failure, so a valid character after it is kept: for the
    // bytes C3 41, C3 is dropped and the next call site sees 'A'.
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 0xE9.
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below the least value of 0x800
  // for three bytes.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += length;
  out = c;
  return true;
}

bool IsIdChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsPackageChar(char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '+' || c == '.'; }
bool IsPackageEdge(char c) { return c == '-' || c == '+' || c == '.'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The kept characters of text, each run of others made one separator, none at either end.
template <typename Keep>
std::string Words(std::string_view text, Keep keep, char separator) {
  std::string words;
  for (char c : text) {
    if (keep(c))
      words += c;
    else if (!words.empty() && words.back() != separator)
      words += separator;
  }
  if (!words.empty() && words.back() == separator) words.pop_back();
  return words;
}

}  // namespace

AsciiName AsciiNameOf(std::string_view name) {
  AsciiName result;
  result.plainAscii =
      std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (result.plainAscii) {
    result.text = name;
    return result;
  }
  bool lossless = true;
  for (size_t i = 0; i < name.size();) {
    if (static_cast<unsigned char>(name[i]) < 0x80) {
      result.text += name[i++];
      continue;
    }
    char32_t c = 0;
    const char* form = NextCodePoint(name, i, c) ? AsciiFormOf(c) : nullptr;
    if (form) {
      result.text += form;
    } else {
      result.text += ' ';
      lossless = false;
    }
  }
  if (!lossless) {
    char hex[kHashDigits + 1];
    // Hashes the original bytes and not the folded text, where different characters have already
    // become the same space.
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(HashLittle(name.data(), name.size(), 0)));
    result.hash = hex;
  }
  return result;
}

std::string ApplicationIdElement(std::string_view programFileName) {
  const AsciiName ascii = AsciiNameOf(programFileName);
  std::string element;
  if (ascii.plainAscii) {
    element.reserve(programFileName.size() + 1);
    for (char c : programFileName) element += IsIdChar(c) ? c : '_';
  } else {
    element = Words(ascii.text, IsIdChar, '_');
  }
  if (!ascii.hash.empty()) {
    if (element.empty()) element = "App";
    // Leaves 190 bytes: with '_' and eight digits that makes 199, and a leading '_' makes 200, so
    // the final cut below never reaches the hash.
    const size_t room = kMaxElement - 1 - kHashDigits - 1;  // a leading '_' may still come
    if (element.size() > room) element.resize(room);
    element += '_' + ascii.hash;
  }
  if (element.empty()) return "App";
  // Inserted before the length cut, so the result stays within the limit with the extra character.
  if (IsDigit(element[0])) element.insert(element.begin(), '_');
  if (element.size() > kMaxElement) element.resize(kMaxElement);
  return element;
}

std::string ApplicationIdFor(std::string_view programFileName) {
  return std::string(kApplicationIdPrefix) + ApplicationIdElement(programFileName);
}

std::string PackageNameFor(std::string_view programFileName) {
  const AsciiName ascii = AsciiNameOf(programFileName);
  std::string base = ascii.text;
  for (char& c : base) c = Lower(c);
  // The text is already lower case, so ".EXE" matches too. A name that is just ".exe" is not
  // stripped and ends up as "exe" once its edges are trimmed.
  if (base.size() > 4 && base.ends_with(".exe")) base.resize(base.size() - 4);
  std::string name = Words(base, IsPackageChar, '-');
  // Words removes only its own '-' at the end, while '+' and '.' count as kept characters and may
  // still stand at either edge.
  const auto trimEdges = [&name] {
    while (!name.empty() && IsPackageEdge(name.back())) name.pop_back();
    size_t start = 0;
    while (start < name.size() && IsPackageEdge(name[start])) ++start;
    name.erase(0, start);
  };
  trimEdges();
  // With a hash the readable part gets 91 bytes, which leaves nine for '-' and the eight digits.
  const size_t room = ascii.hash.empty() ? kMaxPackageName : kMaxPackageName - 1 - kHashDigits;
  if (name.size() > room) {
    name.resize(room);
    // The cut can expose a '-', '+' or '.' as the new last character, so the edges are trimmed
    // again.
    trimEdges();
  }
  if (!ascii.hash.empty()) return (name.empty() ? "app" : name) + "-" + ascii.hash;
  return name.size() < 2 ? std::string() : name;
}

}  // namespace vela
