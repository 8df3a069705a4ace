// The single-instance hand-over on Windows: this process's hidden application window (the
// owner of the main window, marked as an instance's own with a window property), the check
// that a registered handle is such a window, and the restore request (WM_SYSCOMMAND with
// SC_RESTORE, then the instance's last active pop-up brought to the foreground).
#pragma once

#include <windows.h>

#include "platform/InstanceActivation.h"
#include "platform/win32/Owner.h"

namespace vela::platform::win32 {

class Win32InstanceActivation : public IInstanceActivation {
 public:
  Win32InstanceActivation();
  ~Win32InstanceActivation() override;

  HWND ApplicationWindow() const { return window_.get(); }

  uint64_t OwnHandle() const override { return reinterpret_cast<uintptr_t>(window_.get()); }
  bool IsLiveInstance(uint64_t handle) override;
  void SendRestore(uint64_t handle) override;
  void SetRestoreHandler(std::function<void()> handler) override { onRestore_ = std::move(handler); }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  WindowHandle window_;
  std::function<void()> onRestore_;
};

}  // namespace vela::platform::win32
