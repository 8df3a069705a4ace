// Ending the session or the machine, without asking the user (the system may still refuse).
#pragma once

#include "support/Result.h"

namespace vela::platform {

class IPowerActions {
 public:
  virtual ~IPowerActions() = default;
  virtual Status PowerOff() = 0;
  virtual Status Reboot() = 0;
  virtual Status LogOff() = 0;
};

}  // namespace vela::platform
