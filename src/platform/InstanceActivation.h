// What the single-instance rule needs of the windowing system: the handle of this
// process's hidden application window, a check that a registered handle still belongs to a
// live instance of this program, and the "restore" request sent to it.
#pragma once

#include <cstdint>
#include <functional>

namespace vela::platform {

class IInstanceActivation {
 public:
  virtual ~IInstanceActivation() = default;
  // Handle of this process's hidden application window (never 0 once the application exists).
  virtual uint64_t OwnHandle() const = 0;
  // True when `handle` names an existing window that an instance of this program marked as its own.
  virtual bool IsLiveInstance(uint64_t handle) = 0;
  // Asks the instance owning `handle` to show, de-iconify and raise its main window.
  virtual void SendRestore(uint64_t handle) = 0;
  // Called when another start sent this instance the restore request.
  virtual void SetRestoreHandler(std::function<void()> handler) = 0;
};

}  // namespace vela::platform
