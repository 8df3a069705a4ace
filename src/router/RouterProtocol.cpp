/*
 * Turns the registration protocol's messages into text lines and back, keeping no state and doing
 * no input or output. The parsers split off the leading word through one shared helper and match
 * the rest strictly, so trailing characters, a carriage return included, make a greeting or
 * registration unparsable.
 */
#include "router/RouterProtocol.h"

#include <algorithm>
#include <charconv>

namespace vela::router {
namespace {

// "WORD rest" -> rest; nothing when the line does not start with the word and one space.
std::optional<std::string_view> AfterWord(std::string_view line, std::string_view word) {
  // The size test must precede the index: a bare "REGISTER" has no character after the word. Only
  // one space is dropped, so "REGISTER  12" leaves " 12", which the digit check then rejects.
  if (!line.starts_with(word) || line.size() <= word.size() || line[word.size()] != ' ') return std::nullopt;
  return line.substr(word.size() + 1);
}

std::string_view RefusalToken(Refusal why) {
  switch (why) {
    case Refusal::kInUse:
      return "IN-USE";
    case Refusal::kLimit:
      return "LIMIT";
    case Refusal::kInvalid:
      break;
  }
  return "INVALID";
}

}  // namespace

bool IsValidSegment(std::string_view segment) {
  return !segment.empty() && segment.size() <= kMaxSegmentLength &&
         std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string GreetingLine(int version) { return std::string(kGreetingWord) + " " + std::to_string(version) + "\n"; }

std::string RegisterLine(std::string_view segment) {
  return std::string(kRegisterWord) + " " + std::string(segment) + "\n";
}

std::string OkLine() { return std::string(kOkLine) + "\n"; }

std::string RefusedLine(Refusal why) { return std::string(kRefusedWord) + " " + std::string(RefusalToken(why)) + "\n"; }

std::optional<int> ParseGreeting(std::string_view line) {
  auto rest = AfterWord(line, kGreetingWord);
  // Nine digits at most reach 999999999, which fits a 32-bit int.
  if (!rest || rest->empty() || rest->size() > 9) return std::nullopt;
  int version = 0;
  auto [end, ec] = std::from_chars(rest->data(), rest->data() + rest->size(), version);
  // from_chars stops at the first non-digit, so "1x" parses as 1 and only the end comparison
  // rejects it; "-1" parses whole and needs the sign test.
  if (ec != std::errc() || end != rest->data() + rest->size() || version < 0) return std::nullopt;
  return version;
}

std::optional<std::string> ParseRegister(std::string_view line) {
  auto rest = AfterWord(line, kRegisterWord);
  if (!rest || !IsValidSegment(*rest)) return std::nullopt;
  return std::string(*rest);
}

std::optional<Refusal> ParseRefused(std::string_view line) {
  auto rest = AfterWord(line, kRefusedWord);
  // A bare "REFUSED" still counts as a refusal, but "REFUSEDX" does not.
  if (!rest) return line == kRefusedWord ? std::optional(Refusal::kInvalid) : std::nullopt;
  // Comparing with RefusalToken keeps reading and writing in step; a new reason must join this
  // list too.
  for (Refusal why : {Refusal::kInUse, Refusal::kLimit, Refusal::kInvalid})
    if (*rest == RefusalToken(why)) return why;
  return Refusal::kInvalid;
}

std::string_view RefusalText(Refusal why) {
  switch (why) {
    case Refusal::kInUse:
      return "the run segment is registered by another running program";
    case Refusal::kLimit:
      return "this user holds too many connections to the router";
    case Refusal::kInvalid:
      break;
  }
  return "the router did not accept the registration";
}

}  // namespace vela::router
