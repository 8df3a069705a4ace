// Starting programs by argument vector (never through a shell).
#pragma once

#include <string>
#include <vector>

namespace vela::platform {

class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  // Runs argv[0] (searched in PATH when it has no "/") and waits for it. Returns its exit
  // code, or -1 when it could not be started or did not exit normally.
  virtual int RunAndWait(const std::vector<std::string>& argv) = 0;
  // Starts argv[0] and does not wait. False when it could not be started.
  virtual bool Spawn(const std::vector<std::string>& argv) = 0;
};

}  // namespace vela::platform
