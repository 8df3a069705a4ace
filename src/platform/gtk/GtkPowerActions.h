// Power off, reboot and log off through the login manager (systemd-logind over D-Bus), not
// interactive: the login manager's own policy decides, nobody is asked. Each action returns
// at once (success: the request is under way); the bus is answered from the main loop, and a
// refusal is logged on standard error.
#pragma once

#include <string>

#include "platform/PowerActions.h"

namespace vela::gtk {

class GtkPowerActions : public platform::IPowerActions {
 public:
  // `busAddress`: the bus the login manager is on; empty: the system bus.
  explicit GtkPowerActions(std::string busAddress = {}) : busAddress_(std::move(busAddress)) {}

  Status PowerOff() override;
  Status Reboot() override;
  // Ends the caller's own session.
  Status LogOff() override;

 private:
  // Connects and sends `method` (a Manager method; empty: log off) from the main loop.
  Status Start(const char* action, const char* method);

  std::string busAddress_;
};

}  // namespace vela::gtk
