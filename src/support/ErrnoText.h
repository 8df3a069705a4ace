// The text of a system error number, as error messages carry it.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace vela {

// The system's description of `err` ("No such file or directory"); safe on any thread.
std::string ErrnoText(int err = errno);

// "<what> <path>: <description of errno>", e.g. "cannot create /a/b: Permission denied".
std::string SystemError(std::string_view what, std::string_view path, int err = errno);

}  // namespace vela
