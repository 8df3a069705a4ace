// Conversion of text between two code pages, named as iconv names them ("UTF-8",
// "CP936", "GBK"): iconv on POSIX systems, MultiByteToWideChar and WideCharToMultiByte on
// Windows.
#pragma once

#include <string>
#include <string_view>

namespace vela::os {

// `in` from the code page `from` to the code page `to`; what cannot be converted becomes
// `substitute` (on Windows, bytes that cannot be decoded become U+FFFD). A code page this
// system does not know leaves the text as it is.
std::string ConvertCodePage(std::string_view in, const char* from, const char* to, std::string_view substitute);

}  // namespace vela::os
