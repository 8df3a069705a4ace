// Who runs the program: the process id and the user, as this system names them.
#pragma once

#include <cstdint>
#include <string>

namespace vela::os {

uint32_t ProcessId();
// The current user's id as text: the numeric user id on POSIX systems, the user's SID
// ("S-1-5-21-…") on Windows. Empty when the system does not tell it.
std::string UserIdText();
// True when the program runs with administrator rights: effective user id 0, or an
// elevated token on Windows.
bool IsElevated();

}  // namespace vela::os
