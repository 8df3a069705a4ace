// Starting programs through GLib's spawn functions: argument vectors, no shell.
#pragma once

#include "platform/ProcessLauncher.h"

namespace vela::gtk {

class GtkProcessLauncher : public platform::IProcessLauncher {
 public:
  int RunAndWait(const std::vector<std::string>& argv) override;
  bool Spawn(const std::vector<std::string>& argv) override;
};

}  // namespace vela::gtk
