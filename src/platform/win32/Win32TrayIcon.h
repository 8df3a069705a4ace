// The tray icon on Windows: Shell_NotifyIcon with a hidden window of its own for the icon's
// messages; a left click is the click, a right click opens the menu (TrackPopupMenu). The
// icon is added again when the taskbar is made anew (the "TaskbarCreated" message).
#pragma once

#include <windows.h>

#include <string>

#include "platform/TrayIcon.h"
#include "platform/win32/Owner.h"

namespace vela::platform::win32 {

// A tool tip as the notification area takes it: at most 127 UTF-16 units, cut before a
// surrogate pair would be split.
std::wstring TrayToolTipOf(const std::string& text);

class Win32TrayIcon : public TrayIcon {
 public:
  Win32TrayIcon();
  ~Win32TrayIcon() override;

  const char* BackendName() const override { return "Shell_NotifyIcon"; }
  // True when the taskbar's notification area exists (its window "Shell_TrayWnd").
  bool HostPresent() override;

 protected:
  void UpdateImpl() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  NOTIFYICONDATAW IconData(UINT flags);
  void ShowMenu();

  WindowHandle window_;
  IconHandle icon_;
  UINT taskbarCreated_ = 0;
  bool added_ = false;
};

}  // namespace vela::platform::win32
