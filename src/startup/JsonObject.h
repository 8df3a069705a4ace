// A small JSON value that keeps member order, returns the first of duplicate members and
// keeps every number's literal text. Built from RapidJSON's SAX events.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;              // string value, or a number's literal text
  std::vector<JsonValue> items;  // array elements
  // Object members in order: memberNames[i] names memberValues[i]. (Two vectors, because a
  // pair holding the still incomplete JsonValue is not allowed here.)
  std::vector<std::string> memberNames;
  std::vector<JsonValue> memberValues;

  // First member named exactly `key` (case-sensitive), or nullptr.
  const JsonValue* Find(std::string_view key) const;
};

// Containers nested deeper than this make the text count as not JSON.
inline constexpr size_t kMaxJsonDepth = 512;

// Parses UTF-8 JSON text; nothing on any syntax error, empty text or nesting deeper than
// kMaxJsonDepth.
std::optional<JsonValue> ParseJson(std::string_view text);

}  // namespace vela
