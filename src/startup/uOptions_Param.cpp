/*
 * Turns a parsed JSON object into an OptionSet and formats day-count dates. The Read functions
 * look up one key through Member and fall back to a default when it is absent or of another kind.
 * LoadOptions runs the matching reader for each row of the key list; only an integer can fail, and
 * the first failure ends the load. RunValues is separate: one mutable object shared across the
 * process.
 */
#include "startup/uOptions_Param.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vela {

namespace {
const JsonValue* Member(const JsonValue& object, std::string_view key) {
  return object.kind == JsonValue::Kind::Object ? object.Find(key) : nullptr;
}
}  // namespace

std::string ReadText(const JsonValue& object, std::string_view key) {
  const JsonValue* v = Member(object, key);
  if (v && (v->kind == JsonValue::Kind::String || v->kind == JsonValue::Kind::Number)) return v->text;
  return {};
}

bool ReadBool(const JsonValue& object, std::string_view key) {
  const JsonValue* v = Member(object, key);
  return v && v->kind == JsonValue::Kind::Bool && v->boolean;
}

double ReadDateTime(const JsonValue& object, std::string_view key) {
  const JsonValue* v = Member(object, key);
  if (!v || v->kind != JsonValue::Kind::Number) return 0.0;
  // from_chars reads the JSON literal the same way in every locale (strtod would take a
  // comma as the decimal mark under a German or French LC_NUMERIC).
  double value = 0.0;
  const std::string& lit = v->text;
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), value);
  if (ec != std::errc() || end != lit.data() + lit.size()) return 0.0;
  return value;
}

Result<int32_t> ReadInt(const JsonValue& object, std::string_view key) {
  const JsonValue* v = Member(object, key);
  if (!v || v->kind != JsonValue::Kind::Number) return int32_t{0};
  const std::string& lit = v->text;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), value);
  // For 1.5 from_chars succeeds with 1 and stops at the dot, so only the end check catches it;
  // 2147483648 is caught through ec.
  if (ec != std::errc() || end != lit.data() + lit.size())
    return Error{"'" + lit + "' is not a valid integer value (option " + std::string(key) + ")"};
  return value;
}

Result<OptionSet> LoadOptions(const JsonValue& object) {
  OptionSet o;
#define VELA_READ_Bool(key) o.key = ReadBool(object, #key);
#define VELA_READ_Text(key) o.key = ReadText(object, #key);
#define VELA_READ_DateTime(key) o.key = ReadDateTime(object, #key);
#define VELA_READ_Int(key)                     \
  {                                            \
    Result<int32_t> r = ReadInt(object, #key); \
    if (!r) return Error{r.error()};           \
    o.key = *r;                                \
  }
// The kind picks the reader by token pasting, and the key serves as both member name and JSON key,
// so the two cannot drift apart.
#define X(kind, key) VELA_READ_##kind(key)
#include "startup/OptionKeys.inc"
#undef X
  return o;
}

std::string FormatDateTime(double days) {
  // Whole milliseconds since 1899-12-30, rounded as the date-time type rounds them.
  long long ms = std::llround(days * 86400000.0);
  long long dayCount = ms / 86400000;
  long long msOfDay = ms % 86400000;
  // Division truncates toward zero, so times before the epoch need a borrow: -0.25 days gives
  // -21600000 ms, which becomes 64800000 ms on day -1, or 1899-12-29 18:00:00.
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --dayCount;
  }
  // Days since 1899-12-30 -> civil date (algorithm of H. Hinnant, days from 1970-01-01).
  long long z = dayCount - 25569 + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  // The computed year starts in March, so January and February belong to the next civil year:
  // 25569 days gives y 1969 and m 1 here, and prints as 1970-01-01.
  if (m <= 2) ++y;
  long long secs = msOfDay / 1000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y, m, d, secs / 3600, secs / 60 % 60,
                secs % 60);
  return buf;
}

SharedRunValues& RunValues() {
  static SharedRunValues values;
  return values;
}

}  // namespace vela
