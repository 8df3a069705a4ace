// Power off, reboot and log off through the login manager (systemd-logind over D-Bus).
#pragma once

#include "platform/PowerActions.h"

namespace vela::gtk {

class GtkPowerActions : public platform::IPowerActions {
 public:
  // Not built yet: every action reports that it is not available.
  Status PowerOff() override { return Error{"power off is not available"}; }
  Status Reboot() override { return Error{"reboot is not available"}; }
  Status LogOff() override { return Error{"log off is not available"}; }
};

}  // namespace vela::gtk
