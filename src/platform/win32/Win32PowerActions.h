// Ending the session or the machine on Windows: the process's shutdown privilege enabled,
// then ExitWindowsEx with the action's forced flags and reason 0.
#pragma once

#include <windows.h>

#include "platform/PowerActions.h"

namespace vela::platform::win32 {

inline constexpr UINT kPowerOffFlags = EWX_POWEROFF | EWX_FORCE;  // 0xC
inline constexpr UINT kLogOffFlags = EWX_LOGOFF | EWX_FORCE;      // 0x4
inline constexpr UINT kRebootFlags = EWX_REBOOT | EWX_FORCE;      // 0x6

class Win32PowerActions : public IPowerActions {
 public:
  Status PowerOff() override { return ExitWindowsWithPrivilege(kPowerOffFlags); }
  Status Reboot() override { return ExitWindowsWithPrivilege(kRebootFlags); }
  Status LogOff() override { return ExitWindowsWithPrivilege(kLogOffFlags); }

  // Log off goes through the privilege step as well: when it fails, nothing happens.
  static Status ExitWindowsWithPrivilege(UINT flags);
};

}  // namespace vela::platform::win32
