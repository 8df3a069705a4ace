// System-wide hot keys on Windows: RegisterHotKey on a message-only window of this thread,
// registration ids from the global atom table, WM_HOTKEY turned back into the hot-key value.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/HotKeys.h"
#include "platform/win32/Owner.h"

namespace vela::platform::win32 {

// The MOD_* flags of a hot-key value's modifier bits (Alt, Ctrl, Shift, Win).
UINT ModifiersOf(uint32_t hotKey);
// The hot-key value of WM_HOTKEY's modifier flags and virtual-key code.
uint32_t HotKeyOf(UINT modifiers, UINT virtualKey);

class Win32HotKeys : public IHotKeys {
 public:
  Win32HotKeys();
  ~Win32HotKeys() override;

  bool Grab(uint32_t hotKey, uint16_t id) override;
  void Release(uint16_t id) override;
  // GlobalAddAtomW of the name; the atoms this object added are deleted with it.
  uint16_t AtomFor(const std::string& name) override;
  void SetPressedHandler(std::function<void(uint32_t hotKey, uint16_t id)> handler) override {
    onPressed_ = std::move(handler);
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  WindowHandle window_;
  std::vector<uint16_t> grabbed_;
  std::vector<ATOM> atoms_;
  std::function<void(uint32_t, uint16_t)> onPressed_;
};

}  // namespace vela::platform::win32
