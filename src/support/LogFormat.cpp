/*
 * Turns a printf-like message format and typed arguments into text. FormatLogMessage goes through
 * the format once from left to right, copying plain characters; at a placeholder it parses flag,
 * width and precision, takes the next argument, renders it by type letter and lets Pad bring it to
 * the width. The argument's stored kind must fit the letter, otherwise an error is returned and
 * the text built so far is dropped.
 */
#include "support/LogFormat.h"

#include <algorithm>
#include <cinttypes>

namespace vela {
namespace {

// Inserts thousands separators into the integer part of a formatted number.
std::string WithThousands(const std::string& number) {
  // The sign is copied first so that it never counts as a digit. With "-1234567.89" start is 1 and
  // end is 8; six digits are left after the 1 and three after the 4, which gives "-1,234,567.89".
  size_t start = (!number.empty() && (number[0] == '-' || number[0] == '+')) ? 1 : 0;
  size_t end = number.find('.');
  if (end == std::string::npos) end = number.size();
  std::string out = number.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out += number[i];
    size_t left = end - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out + number.substr(end);
}

std::string Pad(std::string text, int width, bool left) {
  // The width is a minimum in bytes: longer text passes uncut, and 0, the value when none is
  // given, adds nothing.
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    std::string fill(static_cast<size_t>(width) - text.size(), ' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

}  // namespace

Result<std::string> FormatLogMessage(std::string_view MsgFmt, std::span<const LogArg> Args) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  while (i < MsgFmt.size()) {
    char c = MsgFmt[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    const size_t start = i++;
    if (i < MsgFmt.size() && MsgFmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool left = false;
    if (i < MsgFmt.size() && MsgFmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    while (i < MsgFmt.size() && MsgFmt[i] >= '0' && MsgFmt[i] <= '9' && width < 100000)
      width = width * 10 + (MsgFmt[i++] - '0');
    int precision = -1;
    if (i < MsgFmt.size() && MsgFmt[i] == '.') {
      ++i;
      precision = 0;
      while (i < MsgFmt.size() && MsgFmt[i] >= '0' && MsgFmt[i] <= '9' && precision < 100000)
        precision = precision * 10 + (MsgFmt[i++] - '0');
    }
    // Reaches up to the character at i, the type letter if there is one; the min covers a format
    // that ends early, such as "%-5".
    const std::string placeholder(MsgFmt.substr(start, std::min(i + 1, MsgFmt.size()) - start));
    const Error invalid{"Format '" + placeholder + "' invalid or incompatible with argument"};
    if (i >= MsgFmt.size()) return invalid;
    const char type = static_cast<char>(MsgFmt[i++] | 0x20);  // types are case-insensitive
    if (std::string_view("duxfegnmsp").find(type) == std::string_view::npos) return invalid;
    // Arguments are taken in order, "%%" uses none, and surplus ones are ignored.
    if (next >= Args.size()) return Error{"No argument for format '" + placeholder + "'"};
    const LogArg::Value& v = Args[next++].value();

    std::string text;
    const bool isSigned = std::holds_alternative<int64_t>(v);
    const bool isUnsigned = std::holds_alternative<uint64_t>(v);
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        if (!isSigned && !isUnsigned) return invalid;
        // For integers the precision is a minimum number of digits, filled with zeros: 7 with
        // "%.3d" gives 007.
        const int digits = precision < 0 ? 1 : std::min(precision, 64);
        if (type == 'x') {
          // A negative number appears as its 64-bit two's complement, because LogArg has widened
          // it: -1 gives sixteen F digits.
          uint64_t u = isSigned ? static_cast<uint64_t>(std::get<int64_t>(v)) : std::get<uint64_t>(v);
          text = FormatC("%.*" PRIX64, digits, u);
        } else if (type == 'u' && isSigned) {
          text = FormatC("%.*" PRIu64, digits, static_cast<uint64_t>(std::get<int64_t>(v)));
        } else if (isSigned) {
          text = FormatC("%.*" PRId64, digits, std::get<int64_t>(v));
        } else {
          text = FormatC("%.*" PRIu64, digits, std::get<uint64_t>(v));
        }
        break;
      }
      case 'f':
      case 'e':
      case 'g':
      case 'n':
      case 'm': {
        if (!std::holds_alternative<double>(v)) return invalid;
        const double d = std::get<double>(v);
        if (type == 'e') {
          text = FormatC("%.*E", precision < 0 ? 15 : std::min(precision, 64), d);
        } else if (type == 'g') {
          text = FormatC("%.*G", precision < 0 ? 15 : std::min(precision, 64), d);
        } else {
          // The separators go in after rounding, so 999999.999 with "%n" first becomes 1000000.00
          // and then 1,000,000.00.
          text = FormatC("%.*f", precision < 0 ? 2 : std::min(precision, 64), d);
          if (type != 'f') text = WithThousands(text);
        }
        break;
      }
      case 's': {
        if (!std::holds_alternative<std::string>(v)) return invalid;
        text = std::get<std::string>(v);
        if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(static_cast<size_t>(precision));
        break;
      }
      case 'p': {
        if (!std::holds_alternative<const void*>(v)) return invalid;
        text = FormatC("%016" PRIXPTR, reinterpret_cast<uintptr_t>(std::get<const void*>(v)));
        break;
      }
      default:
        return invalid;
    }
    out += Pad(std::move(text), width, left);
  }
  return out;
}

}  // namespace vela
