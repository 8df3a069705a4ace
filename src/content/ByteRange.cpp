/*
 * Reduces a Range value to one answer for a body of known size and formats the matching
 * Content-Range text. ParseByteRange works in two passes: the first checks the syntax of the list
 * without regard to the size, the second fits the parsed ranges to the body and returns the first
 * that selects any bytes. Malformed input yields the default answer, while a well-formed list in
 * which nothing fits yields kUnsatisfiable.
 */
#include "content/ByteRange.h"

#include <limits>
#include <optional>
#include <vector>

#include "content/RequestRouting.h"

namespace vela {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits only; a value too large for 64 bits saturates (a first byte that far
// lies beyond any body, a last byte that far means the end).
std::optional<uint64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The division tests for overflow before the multiplication could wrap. Once at kMax the value
    // stays there, yet later characters are still checked for being digits.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

struct AskedRange {
  bool suffix = false;
  uint64_t first = 0;
  std::optional<uint64_t> last;  // for a suffix: its length
};

std::optional<AskedRange> ParseAskedRange(std::string_view s) {
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view a = s.substr(0, dash), b = s.substr(dash + 1);
  AskedRange asked;
  if (a.empty()) {
    auto n = Number(b);
    if (!n) return std::nullopt;
    asked.suffix = true;
    asked.last = n;
    return asked;
  }
  auto first = Number(a);
  if (!first) return std::nullopt;
  asked.first = *first;
  if (!b.empty()) {
    auto last = Number(b);
    // A reversed range such as "5-2" is a syntax error, so it discards the whole header, not just
    // this element.
    if (!last || *last < *first) return std::nullopt;
    asked.last = last;
  }
  return asked;
}

}  // namespace

ByteRangeAsk ParseByteRange(std::string_view header, uint64_t size) {
  ByteRangeAsk whole;
  header = Trim(header);
  const size_t eq = header.find('=');
  if (eq == std::string_view::npos || !EqualsIgnoringAsciiCase(Trim(header.substr(0, eq)), "bytes")) return whole;

  // Every element must be well formed before any is served; empty list elements are allowed.
  std::vector<AskedRange> ranges;
  std::string_view rest = header.substr(eq + 1);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view element = Trim(rest.substr(0, comma));
    if (!element.empty()) {
      auto asked = ParseAskedRange(element);
      if (!asked) return whole;
      ranges.push_back(*asked);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (ranges.empty()) return whole;

  for (const AskedRange& asked : ranges) {
    if (asked.suffix) {
      // "-0" selects nothing and is passed over; a later element may still fit.
      if (*asked.last == 0) continue;
      if (size == 0) return whole;
      // A suffix longer than the body is cut to it: "-500" of 200 bytes gives offset 0, length
      // 200.
      const uint64_t length = *asked.last < size ? *asked.last : size;
      return {ByteRangeAsk::Kind::kRange, size - length, length};
    }
    // With an empty body this skips every such range, so size - 1 below cannot wrap.
    if (asked.first >= size) continue;
    // "100-499" of 200 bytes ends at 199, giving offset 100 and length 100.
    const uint64_t last = asked.last && *asked.last < size ? *asked.last : size - 1;
    return {ByteRangeAsk::Kind::kRange, asked.first, last - asked.first + 1};
  }
  return {ByteRangeAsk::Kind::kUnsatisfiable, 0, 0};
}

// A kRange answer must have a length of at least 1, or the last position would come out before the
// first.
std::string ContentRangeValue(const ByteRangeAsk& ask, uint64_t size) {
  if (ask.kind != ByteRangeAsk::Kind::kRange) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(ask.offset) + "-" + std::to_string(ask.offset + ask.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace vela
