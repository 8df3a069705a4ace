// An INI text read and written the way the private-profile functions do it: section and key
// names compared without regard to (ASCII) letter case, the first of duplicate sections and
// keys counts, a value written to an existing key replaces it in its line, a new key goes
// after the last line of its section and a new section to the end. Every other line
// (comments, other sections, unknown keys) is kept as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

class PrivateProfile {
 public:
  PrivateProfile() = default;
  explicit PrivateProfile(std::string_view text);

  // The value of `key` in `section`, blanks around it and one pair of enclosing quotes
  // removed; nothing when the section or the key is missing.
  std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
  // The value as a 32-bit integer (decimal with an optional sign, or hexadecimal after "0x"
  // or "$"); `defaultValue` when the key is missing or its value is no such number.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);

  // The whole text, each line ended by "\n" (a line that ended with "\r\n" keeps its "\r").
  std::string Text() const;

 private:
  // Index of the first line of `section` (its header), or nothing.
  std::optional<size_t> FindSection(std::string_view section) const;
  // The lines that belong to the section whose header is at `header`: [header+1, end).
  size_t SectionEnd(size_t header) const;

  std::vector<std::string> lines_;
};

// Parses a number as ReadInteger does; nothing for anything else.
std::optional<int> ParseProfileInteger(std::string_view text);

}  // namespace vela
