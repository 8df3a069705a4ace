// The running program's own file and the user's application-data folder, as this system
// names them: "/" between path parts on POSIX systems, "\" on Windows.
#pragma once

#include <string>

namespace vela::os {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True for each character this system takes as a separator ("/" and, on Windows, "\").
constexpr bool IsPathSeparator(char c) { return c == '/' || c == kPathSeparator; }

// The full path of the running program's file (/proc/self/exe, GetModuleFileNameW);
// empty when the system does not tell it.
std::string ProgramFilePath();

// The user's application-data root: $XDG_CONFIG_HOME (an absolute path), else
// $HOME/.config on POSIX systems; %APPDATA% on Windows.
std::string AppDataRoot();

}  // namespace vela::os
