/*
 * Applies the base class's window settings to a native window and reports back what happens to
 * that window. The Impl methods mostly ignore their arguments' details and read the wanted border,
 * state and flags from the base class, then make the Win32 calls. Messages come in through
 * WindowProc to OnMessage, which passes them on through the Note methods. While applying_ is set,
 * size, move and show messages count as the window's own doing and are not reported as new state
 * or bounds. Full screen is not a native state: it is a frameless window sized to the monitor.
 */
#include "platform/win32/Win32TopLevelWindow.h"

#include <shellscalingapi.h>

#include <cstdio>

#include "os/win32/Wide.h"
#include "platform/ErrorHandler.h"
#include "platform/win32/Win32Menu.h"

namespace vela::platform::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"VelaRunWindow";
#ifndef WDA_EXCLUDEFROMCAPTURE
// For SDK headers that do not define the constant.
constexpr DWORD WDA_EXCLUDEFROMCAPTURE = 0x11;
#endif

void RegisterWindowClass(WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  // A program built without the MAINICON resource still gets the stock application icon.
  if (!windowClass.hIcon) windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class brush may be a system colour index plus one, cast to a brush handle.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);  // a second window finds the class registered
}

// Native rectangles hold edges, Rect holds a size: {100, 50, 900, 650} becomes left 100, top 50,
// width 800, height 600.
Rect RectOf(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }
RECT NativeRectOf(const Rect& r) { return {r.left, r.top, r.left + r.width, r.top + r.height}; }

// The nearest monitor is taken, so a rectangle that lies off every screen still gets a usable one.
MONITORINFO MonitorInfoNear(const RECT& rect) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info);
  return info;
}

}  // namespace

WindowStyles StylesOf(BorderStyle border, bool minimizeButton, bool maximizeButton, bool topmost, bool skipTaskbar) {
  WindowStyles s;
  switch (border) {
    case BorderStyle::kSizeable:
      s.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
      break;
    case BorderStyle::kSingle:
      s.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
      break;
    case BorderStyle::kNone:
      s.style = WS_POPUP | WS_SYSMENU;
      break;
  }
  if (border != BorderStyle::kNone) {
    if (minimizeButton) s.style |= WS_MINIMIZEBOX;
    if (maximizeButton) s.style |= WS_MAXIMIZEBOX;
  }
  s.exStyle = (topmost ? WS_EX_TOPMOST : 0) | (skipTaskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW);
  return s;
}

int ScalePercentOf(int deviceScaleFactor) { return deviceScaleFactor > 0 ? deviceScaleFactor : 100; }

Win32TopLevelWindow::Win32TopLevelWindow(const std::string& caption, int outerWidth, int outerHeight)
    : TopLevelWindow(caption, outerWidth, outerHeight) {
  RegisterWindowClass(&Win32TopLevelWindow::WindowProc);
  const WindowStyles s = StylesOf(Border(), MinimizeButton(), MaximizeButton(), Topmost(), SkipTaskbar());
  const Rect b = Bounds();
  // No WS_VISIBLE in the styles, so the window starts hidden. The last argument carries this
  // object to WM_NCCREATE in WindowProc.
  window_.Reset(CreateWindowExW(s.exStyle, kWindowClass, os::win32::Widen(caption).c_str(), s.style, b.left, b.top,
                                b.width, b.height, nullptr, nullptr, GetModuleHandleW(nullptr), this));
  if (!window_) {
    std::fprintf(stderr, "The main window cannot be made: %s\n", os::win32::WindowsErrorText(GetLastError()).c_str());
  }
}

Win32TopLevelWindow::~Win32TopLevelWindow() {
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);  // no more events reach this object
}

LRESULT CALLBACK Win32TopLevelWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32TopLevelWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // window_ is still empty while CreateWindowExW runs, so creation messages get the default
  // handling and OnMessage can count on having a handle.
  if (!self || !self->window_) return DefWindowProcW(window, message, wParam, lParam);
  LRESULT result = 0;
  bool handled = false;
  // An exception from a handler goes to the application's error handler; the window goes on.
  GuardedCall([&] {
    result = self->OnMessage(message, wParam, lParam);
    handled = true;
  });
  return handled ? result : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32TopLevelWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = window_.get();
  switch (message) {
    case WM_CLOSE:
      // Returning 0 keeps DefWindowProcW from destroying the window.
      NoteCloseRequest();  // the program decides what an allowed close does
      return 0;
    case WM_SYSCOMMAND:
      // A command of the title-bar menu: exactly its id, never the masked system value.
      if (TitleMenu().FindAction(static_cast<int>(wParam))) {
        NoteMenuAction(static_cast<int>(wParam));
        return 0;
      }
      break;
    case WM_SIZE:
      if (wParam == SIZE_MINIMIZED) {
        NoteMinimized(true);
      } else {
        NoteMinimized(false);
        // Skipped while applying_: covering the monitor for full screen arrives as SIZE_RESTORED
        // and would otherwise be recorded as a normal window.
        if (!applying_) NoteState(wParam == SIZE_MAXIMIZED ? WindowState::kMaximized : WindowState::kNormal);
      }
      NoteNativeBounds();
      break;
    case WM_MOVE:
      NoteNativeBounds();
      break;
    case WM_SHOWWINDOW:
      if (applying_) break;  // hidden and shown again around a style change
      if (wParam) {
        NoteShown();
      } else {
        NoteHidden();
      }
      break;
    case kUpdateCheckMessage:
      if (onUpdateCheck_) onUpdateCheck_();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Reports only the bounds of a normal window, so the recorded ones stay those to return to. A
// minimised window, for instance, is parked far off the screen, and its rectangle would be useless
// for a restore.
void Win32TopLevelWindow::NoteNativeBounds() {
  if (applying_ || IsIconic(window_.get()) || IsZoomed(window_.get()) || FullScreen()) return;
  RECT r{};
  if (GetWindowRect(window_.get(), &r)) NoteBounds(RectOf(r));
}

// Maximised and full screen give the native rectangle, since the recorded bounds are not updated
// then; any other state, or a failed query, gives the recorded bounds.
Rect Win32TopLevelWindow::ScreenBounds() {
  RECT r{};
  if (!GetWindowRect(window_.get(), &r)) return Bounds();
  if (State() == WindowState::kMaximized) return RectOf(r);
  return Bounds();
}

int Win32TopLevelWindow::ScalePercent() {
  DEVICE_SCALE_FACTOR factor = DEVICE_SCALE_FACTOR_INVALID;
  HMONITOR monitor = MonitorFromWindow(window_.get(), MONITOR_DEFAULTTONEAREST);
  if (FAILED(GetScaleFactorForMonitor(monitor, &factor))) return 100;
  return ScalePercentOf(static_cast<int>(factor));
}

bool Win32TopLevelWindow::SetExcludedFromCapture(bool exclude) {
  if (SetWindowDisplayAffinity(window_.get(), exclude ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE)) return true;
  // Read before anything else runs: printing and building the text may change the last error.
  const DWORD error = GetLastError();
  std::fprintf(stderr, "The window cannot be kept out of screen captures (error %lu: %s); it is shown as it is\n",
               static_cast<unsigned long>(error), os::win32::WindowsErrorText(error).c_str());
  return false;
}

void Win32TopLevelWindow::SetCaptionImpl(const std::string& caption) {
  SetWindowTextW(window_.get(), os::win32::Widen(caption).c_str());
}

void Win32TopLevelWindow::SetBoundsImpl(const Rect& bounds) {
  if (FullScreen() || State() == WindowState::kMaximized) {
    // Kept for the restore: the window stays maximised.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (GetWindowPlacement(window_.get(), &placement)) {
      placement.rcNormalPosition = NativeRectOf(bounds);
      SetWindowPlacement(window_.get(), &placement);
    }
    return;
  }
  // SetWindowPos sends WM_MOVE and WM_SIZE before it returns, so the flag covers them and the
  // requested bounds are not reported back.
  applying_ = true;
  SetWindowPos(window_.get(), nullptr, bounds.left, bounds.top, bounds.width, bounds.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  applying_ = false;
}

void Win32TopLevelWindow::ApplyStyles() {
  const WindowStyles s = StylesOf(Border(), MinimizeButton(), MaximizeButton(), Topmost(), SkipTaskbar());
  HWND hwnd = window_.get();
  // These bits describe the window's present native state, which StylesOf does not know; written
  // without them, the style would contradict what is on the screen.
  const LONG_PTR visible = GetWindowLongPtrW(hwnd, GWL_STYLE) & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  // A plain flag, not a counter: whichever section ends first clears it, so sections that set it
  // must not be nested.
  applying_ = true;
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(s.style) | visible);
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(s.exStyle));
  // Windows changes the topmost state only through SetWindowPos, not through the extended style
  // bit, and SWP_FRAMECHANGED makes it recompute the frame for the new style.
  SetWindowPos(hwnd, Topmost() ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  applying_ = false;
}

void Win32TopLevelWindow::ApplyState() {
  HWND hwnd = window_.get();
  if (!IsWindowVisible(hwnd)) return;  // the show applies it
  applying_ = true;
  if (FullScreen()) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    // rcMonitor includes the taskbar's area, unlike rcWork. On a second monitor spanning 1920 to
    // 3840 by 0 to 1080, the window goes to 1920, 0 with size 1920 by 1080.
    const RECT monitor = MonitorInfoNear(r).rcMonitor;
    SetWindowPos(hwnd, Topmost() ? HWND_TOPMOST : nullptr, monitor.left, monitor.top, monitor.right - monitor.left,
                 monitor.bottom - monitor.top, (Topmost() ? 0 : SWP_NOZORDER) | SWP_FRAMECHANGED);
  } else if (State() == WindowState::kMaximized) {
    ShowWindow(hwnd, SW_MAXIMIZE);
  } else if (IsZoomed(hwnd)) {
    ShowWindow(hwnd, SW_RESTORE);
  }
  applying_ = false;
}

// The border takes part in the full-screen test, so a maximised window that loses its frame must
// also be resized from the work area to the whole monitor. The styles go first, so that the size
// is applied to the new frame.
void Win32TopLevelWindow::SetBorderImpl(BorderStyle) {
  ApplyStyles();
  ApplyState();
}

void Win32TopLevelWindow::SetStateImpl(WindowState) { ApplyState(); }

void Win32TopLevelWindow::SetTopmostImpl(bool) { ApplyStyles(); }

void Win32TopLevelWindow::SetTitleButtonsImpl(bool, bool) { ApplyStyles(); }

// Windows draws the controls in its own look; the style names are recorded by the base class.
void Win32TopLevelWindow::SetStyleImpl(const std::string&) {}

void Win32TopLevelWindow::MenuChangedImpl() {
  HWND hwnd = window_.get();
  // Without the reset, each change would append the items again below the old ones. Their ids come
  // back as WM_SYSCOMMAND's wParam, so they must stay below 0xF000, where the system's own
  // commands begin.
  GetSystemMenu(hwnd, TRUE);  // back to the system's own entries
  AppendMenuItems(GetSystemMenu(hwnd, FALSE), TitleMenu());
}

// The taskbar shows app windows and leaves tool windows out; it looks at the style when a
// window is shown, so a visible window is hidden and shown again around the change.
void Win32TopLevelWindow::SetSkipTaskbarImpl(bool) {
  HWND hwnd = window_.get();
  const bool wasVisible = IsWindowVisible(hwnd) != FALSE;
  applying_ = true;
  if (wasVisible) ShowWindow(hwnd, SW_HIDE);
  applying_ = false;
  ApplyStyles();
  // SW_SHOWNA shows the window without activating it, so the change does not take the focus.
  if (wasVisible) ShowWindow(hwnd, SW_SHOWNA);
}

void Win32TopLevelWindow::ShowImpl() {
  HWND hwnd = window_.get();
  if (State() == WindowState::kMaximized && !FullScreen()) {
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  } else {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    // Only after the show, since ApplyState does nothing for a hidden window.
    ApplyState();
  }
  UpdateWindow(hwnd);
}

void Win32TopLevelWindow::HideImpl() { ShowWindow(window_.get(), SW_HIDE); }

void Win32TopLevelWindow::PresentImpl() {
  HWND hwnd = window_.get();
  // Sent, not posted, so the window is restored before it is brought to the front.
  if (IsIconic(hwnd)) SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  SetForegroundWindow(hwnd);
}

void Win32TopLevelWindow::MinimizeImpl() { ShowWindow(window_.get(), SW_MINIMIZE); }

Rect Win32TopLevelWindow::WorkAreaFor(const Rect& bounds) {
  return RectOf(MonitorInfoNear(NativeRectOf(bounds)).rcWork);
}

}  // namespace vela::platform::win32
