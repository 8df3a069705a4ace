// Power off, log off and reboot, each forced and without asking. The flag values of the
// three actions (12, 4 and 6) stay their identity; the platform carries them out.
#pragma once

#include <cstdint>

#include "platform/PowerActions.h"

namespace vela {

inline constexpr uint32_t EWX_LOGOFF = 0;
inline constexpr uint32_t EWX_REBOOT = 2;
inline constexpr uint32_t EWX_FORCE = 4;
inline constexpr uint32_t EWX_POWEROFF = 8;

inline constexpr uint32_t kPowerOffFlags = EWX_POWEROFF + EWX_FORCE;  // 12
inline constexpr uint32_t kLogOffFlags = EWX_LOGOFF + EWX_FORCE;      // 4
inline constexpr uint32_t kRebootFlags = EWX_REBOOT + EWX_FORCE;      // 6

// True when the system accepted the request; false (and nothing else) on any failure or for
// flags that name none of the three actions.
bool ExitWindowsWithPrivilege(platform::IPowerActions& power, uint32_t flags);

bool PowerOff(platform::IPowerActions& power);
bool LogOff(platform::IPowerActions& power);
bool Reboot(platform::IPowerActions& power);

}  // namespace vela
