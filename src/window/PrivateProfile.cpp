/*
 * Holds an INI text as a list of raw lines and parses a line only when a read or write looks at
 * it. Both go the same way: FindSection gives the header's index, SectionEnd the bound, and
 * ParseKeyLine splits each line in between. Writes change or add single lines, and Text joins the
 * list again. The helpers return views into the stored lines, so a view is good only until its
 * line changes.
 */
#include "window/PrivateProfile.h"

#include <cstdint>

namespace vela {

namespace {

// "\r" counts as a blank because the text is split at "\n" alone: a "\r\n" file leaves it at the
// end of each line, where it would otherwise become part of the value.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Only A to Z are folded; other bytes, such as those of UTF-8 Chinese names, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The name of a section header line ("[name]"), or nothing for another line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the bracket is ignored: "[ Main ] x" gives "Main".
  return Trim(line.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

// A "key=value" line; nothing for comments, blank lines and lines without "=".
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
  // The first "=" splits the line, so "a=b=c" has the key "a" and the value "b=c".
  const size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 1))};
}

bool EndsWithCr(const std::string& line) { return !line.empty() && line.back() == '\r'; }

}  // namespace

// Takes off a base prefix or a sign, then adds up the digits. The two exclude each other: "-0x10"
// loses its sign, stays decimal and fails at the "x".
std::optional<int> ParseProfileInteger(std::string_view text) {
  text = Trim(text);
  int base = 10;
  bool negative = false;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A blank text, or a lone "$", "+" or "-", is no number.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Checked after each digit, so the value is at most 32 bits wide before the next
    // multiplication and the 64-bit variable cannot overflow, however long the text is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  // "0xFFFFFFFF" therefore gives -1.
  if (base == 16) return static_cast<int>(static_cast<uint32_t>(value));  // all 32 bits, as written
  // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not. The
  // negation below is done in 64 bits because that value has no positive int.
  if (negative ? value > 0x80000000u : value > 0x7FFFFFFFu) return std::nullopt;
  return negative ? static_cast<int>(-static_cast<int64_t>(value)) : static_cast<int>(value);
}

// A "\n" at the very end starts no further line: "a\nb\n" and "a\nb" both give two lines.
PrivateProfile::PrivateProfile(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines_.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<size_t> PrivateProfile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::optional<std::string_view> name = SectionName(lines_[i]);
    if (name && SameName(*name, Trim(section))) return i;
  }
  return std::nullopt;
}

size_t PrivateProfile::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && !SectionName(lines_[i])) ++i;
  return i;
}

std::optional<std::string> PrivateProfile::ReadString(std::string_view section, std::string_view key) const {
  const std::optional<size_t> header = FindSection(section);
  if (!header) return std::nullopt;
  const size_t end = SectionEnd(*header);
  for (size_t i = *header + 1; i < end; ++i) {
    std::optional<KeyLine> line = ParseKeyLine(lines_[i]);
    if (!line || !SameName(line->key, Trim(key))) continue;
    std::string_view value = line->value;
    // The size test keeps a lone quote, which is its own first and last character, from being cut.
    // Blanks inside the quotes survive, since trimming came before.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

int PrivateProfile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  const std::optional<std::string> text = ReadString(section, key);
  if (!text) return defaultValue;
  return ParseProfileInteger(*text).value_or(defaultValue);
}

void PrivateProfile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::optional<size_t> header = FindSection(section);
  if (!header) {
    lines_.push_back("[" + std::string(Trim(section)) + "]");
    lines_.push_back(std::string(Trim(key)) + "=" + std::string(value));
    return;
  }
  const size_t end = SectionEnd(*header);
  // Starts at the header, so a section without keys gets its first one directly below it. With the
  // header at 3, keys at 4 and 5 and a blank line at 6, it ends as 5 and the new key goes in at 6,
  // before the blank line that separates the next section.
  size_t last = *header;  // the section's last line that is not blank
  for (size_t i = *header + 1; i < end; ++i) {
    if (!Trim(lines_[i]).empty()) last = i;
    std::optional<KeyLine> line = ParseKeyLine(lines_[i]);
    if (!line || !SameName(line->key, Trim(key))) continue;
    // In place: the key keeps the spelling the file gave it, the line its ending.
    const bool cr = EndsWithCr(lines_[i]);
    // The key is a view into this same line; the new text is complete before the assignment
    // replaces what the view points to.
    lines_[i] = std::string(line->key) + "=" + std::string(value) + (cr ? "\r" : "");
    return;
  }
  // A new key has no line ending to keep, so it takes over the header's.
  const bool cr = EndsWithCr(lines_[*header]);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last + 1),
                std::string(Trim(key)) + "=" + std::string(value) + (cr ? "\r" : ""));
}

void PrivateProfile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

std::string PrivateProfile::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace vela
