// Conversion between the program's internal UTF-8 text and the configured ANSI code page
// (a build setting naming an iconv code page).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vela {

// Bytes in the ANSI code page -> UTF-8. Bytes the code page cannot decode become U+FFFD.
std::string AnsiToUtf8(std::string_view bytes);

// UTF-8 -> bytes in the ANSI code page; characters the code page lacks become "?".
std::string Utf8ToAnsi(std::string_view text);

// True when the configured ANSI code page is UTF-8 (then both conversions copy).
bool AnsiIsUtf8();

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no surrogates, nothing
// above U+10FFFF), or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// UTF-8 -> UTF-16 code units (invalid sequences become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace vela
