#include "features/uPowerOFF.h"

namespace vela {

bool ExitWindowsWithPrivilege(platform::IPowerActions& power, uint32_t flags) {
  // The login manager checks the caller's right to do this itself; there is no privilege of
  // the process to enable first.
  switch (flags) {
    case kPowerOffFlags:
      return static_cast<bool>(power.PowerOff());
    case kLogOffFlags:
      return static_cast<bool>(power.LogOff());
    case kRebootFlags:
      return static_cast<bool>(power.Reboot());
    default:
      return false;
  }
}

bool PowerOff(platform::IPowerActions& power) { return ExitWindowsWithPrivilege(power, kPowerOffFlags); }
bool LogOff(platform::IPowerActions& power) { return ExitWindowsWithPrivilege(power, kLogOffFlags); }
bool Reboot(platform::IPowerActions& power) { return ExitWindowsWithPrivilege(power, kRebootFlags); }

}  // namespace vela
