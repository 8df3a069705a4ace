/*
 * Names the user by the real id but judges elevation by the effective one.
 */
#include "os/Identity.h"

#include <unistd.h>

namespace vela::os {

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

std::string UserIdText() { return std::to_string(::getuid()); }

bool IsElevated() { return ::geteuid() == 0; }

}  // namespace vela::os
