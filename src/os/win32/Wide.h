// The one place where the program's UTF-8 text becomes the UTF-16 text of the Windows API
// and back. Everything inside the program is UTF-8; these run only at the API's edge.
#pragma once

#include <string>
#include <string_view>

namespace vela::os::win32 {

// UTF-8 -> UTF-16 (ill-formed sequences become U+FFFD).
std::wstring Widen(std::string_view text);
// UTF-16 -> UTF-8 (unpaired surrogates become U+FFFD).
std::string Narrow(std::wstring_view text);

// Windows' text of an error code from GetLastError() ("Access is denied."), in UTF-8.
std::string WindowsErrorText(unsigned long code);

}  // namespace vela::os::win32
