// A top-level window on Windows (CreateWindowExW): border and title buttons as window
// styles, keep-on-top and the taskbar button as extended styles, full screen as a borderless
// window over its whole monitor, the title-bar menu in the window's system menu, the display
// scale from GetScaleFactorForMonitor, and exclusion from screen captures.
#pragma once

#include <windows.h>

#include <functional>
#include <map>

#include "platform/TopLevelWindow.h"
#include "platform/win32/Owner.h"

namespace vela::platform::win32 {

// The window message that asks the main window to check for an update now.
inline constexpr UINT kUpdateCheckMessage = 1030;

struct WindowStyles {
  DWORD style = 0;
  DWORD exStyle = 0;
};

// The styles of a window with these settings. Sizeable: caption, system menu and a sizing
// frame; single: caption and system menu; none: a pop-up without a frame. The minimise and
// maximise buttons as asked (a window without a frame has none); keep-on-top as
// WS_EX_TOPMOST; a window kept off the taskbar is a tool window, the others app windows.
WindowStyles StylesOf(BorderStyle border, bool minimizeButton, bool maximizeButton, bool topmost, bool skipTaskbar);

// Percent of a DEVICE_SCALE_FACTOR value (SCALE_125_PERCENT -> 125); 100 for none.
int ScalePercentOf(int deviceScaleFactor);

class Win32TopLevelWindow : public TopLevelWindow {
 public:
  Win32TopLevelWindow(const std::string& caption, int outerWidth, int outerHeight);
  ~Win32TopLevelWindow() override;

  HWND Handle() const { return window_.get(); }

  Rect ScreenBounds() override;
  int ScalePercent() override;

  // Keeps the window's content out of screen captures and recordings
  // (SetWindowDisplayAffinity with WDA_EXCLUDEFROMCAPTURE) or lets it in again. False when the
  // system refuses (older Windows, or Wine, error 8): the window stays as it is.
  bool SetExcludedFromCapture(bool exclude) override;
  // Makes `owner` (the hidden application window) the owner of this window: restoring the
  // owner restores this window, and it is the owner's last active pop-up. The taskbar button
  // stays (the window is an app window).
  void SetOwner(HWND owner) { SetWindowLongPtrW(window_.get(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner)); }
  // The handler of window message 1030 (the update check); empty: the message is ignored.
  void SetUpdateCheckHandler(std::function<void()> handler) { onUpdateCheck_ = std::move(handler); }

 protected:
  void SetCaptionImpl(const std::string& caption) override;
  void SetBoundsImpl(const Rect& bounds) override;
  void SetBorderImpl(BorderStyle border) override;
  void SetStateImpl(WindowState state) override;
  void SetTopmostImpl(bool topmost) override;
  void SetTitleButtonsImpl(bool minimize, bool maximize) override;
  void SetStyleImpl(const std::string& name) override;
  void MenuChangedImpl() override;
  void SetSkipTaskbarImpl(bool skip) override;
  void ShowImpl() override;
  void HideImpl() override;
  void PresentImpl() override;
  void MinimizeImpl() override;
  Rect WorkAreaFor(const Rect& bounds) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Applies border, buttons, stacking and the taskbar setting to the native window.
  void ApplyStyles();
  // Full screen (no border and maximised) covers the monitor; maximised the work area.
  void ApplyState();
  bool FullScreen() const { return Border() == BorderStyle::kNone && State() == WindowState::kMaximized; }
  void NoteNativeBounds();

  WindowHandle window_;
  bool applying_ = false;  // native changes the window makes itself are not the user's
  std::function<void()> onUpdateCheck_;
};

}  // namespace vela::platform::win32
