/*
 * Keeps an icon in the notification area in step with the base class's settings and turns mouse
 * messages on it into clicks and menu choices. A hidden window receives those messages, and its
 * user data leads back to the object. UpdateImpl adds, changes or removes the icon, with added_
 * recording whether the taskbar has it. When the taskbar is created anew, that flag is cleared and
 * the same method puts the icon back.
 */
#include "platform/win32/Win32TrayIcon.h"

#include <shellapi.h>

#include "os/win32/Wide.h"
#include "platform/ErrorHandler.h"
#include "platform/win32/Win32Menu.h"

namespace vela::platform::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"VelaRunTray";
constexpr UINT kIconMessage = WM_APP + 20;
constexpr UINT kIconId = 1;
constexpr size_t kToolTipUnits = 127;  // szTip holds 128 with the terminating zero

// An icon from PNG bytes (Windows reads PNG icon images); null when they are empty or
// unreadable, and the icon data then falls back to the program's MAINICON.
HICON IconFromPng(const std::vector<uint8_t>& png) {
  if (!png.empty()) {
    HICON icon =
        CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()), TRUE, 0x00030000,
                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
    if (icon) return icon;
  }
  return nullptr;
}

}  // namespace

// Shortens the text to what szTip can hold without splitting a surrogate pair: 130 units are cut
// to 127, or to 126 when the 127th is a high surrogate.
std::wstring TrayToolTipOf(const std::string& text) {
  std::wstring tip = os::win32::Widen(text);
  if (tip.size() <= kToolTipUnits) return tip;
  size_t cut = kToolTipUnits;
  if (tip[cut - 1] >= 0xD800 && tip[cut - 1] <= 0xDBFF) --cut;  // a high surrogate without its pair
  return tip.substr(0, cut);
}

Win32TrayIcon::Win32TrayIcon() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Win32TrayIcon::WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);
  // A hidden top-level window (not a message-only one), which the "TaskbarCreated" broadcast
  // reaches.
  window_.Reset(CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr));
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
}

Win32TrayIcon::~Win32TrayIcon() {
  if (added_) {
    // Window and icon id are enough to identify the icon, so no flags are set. This has to happen
    // while the window still exists.
    NOTIFYICONDATAW data = IconData(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

bool Win32TrayIcon::HostPresent() { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

NOTIFYICONDATAW Win32TrayIcon::IconData(UINT flags) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_.get();
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon_ ? icon_.get() : LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  if (!data.hIcon) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  const std::wstring tip = TrayToolTipOf(ToolTip());
  // copy writes no terminator; the zeroed structure supplies it, because at most 127 of the 128
  // units are filled.
  tip.copy(data.szTip, kToolTipUnits);
  return data;
}

void Win32TrayIcon::UpdateImpl() {
  if (!window_) return;
  icon_.Reset(IconFromPng(Icon()));
  if (!Visible()) {
    if (added_) {
      NOTIFYICONDATAW data = IconData(0);
      Shell_NotifyIconW(NIM_DELETE, &data);
      added_ = false;
    }
    return;
  }
  NOTIFYICONDATAW data = IconData(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  // A failed modify means the taskbar no longer has the icon, so it falls through to a fresh add.
  // If that fails too, added_ becomes false and the next update tries again.
  if (added_ && Shell_NotifyIconW(NIM_MODIFY, &data)) return;
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void Win32TrayIcon::ShowMenu() {
  MenuHandle menu(CreatePopupMenu());
  AppendMenuItems(menu.get(), GetMenu());
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only while its window is in front.
  SetForegroundWindow(window_.get());
  // TPM_RETURNCMD makes the call wait and return the chosen id instead of posting WM_COMMAND. 0
  // means the menu was dismissed, so an action with id 0 could not be told from that.
  const int chosen = static_cast<int>(TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x,
                                                     at.y, 0, window_.get(), nullptr));
  // An empty message after the menu is the known companion to SetForegroundWindow above: without
  // it, the next menu may close as soon as it opens.
  PostMessageW(window_.get(), WM_NULL, 0, 0);
  if (chosen != 0) NoteMenuAction(chosen);
}

LRESULT CALLBACK Win32TrayIcon::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == kIconMessage) {
    switch (LOWORD(lParam)) {
      case WM_LBUTTONUP:
        GuardedCall([&] { self->NoteClick(); });
        break;
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU:
        GuardedCall([&] { self->ShowMenu(); });
        break;
      default:
        break;
    }
    return 0;
  }
  // The id is 0 when registering the message failed; without that check, WM_NULL, which is also 0
  // and is posted by ShowMenu, would match.
  if (self && self->taskbarCreated_ != 0 && message == self->taskbarCreated_) {
    self->added_ = false;  // the new taskbar knows no icons
    GuardedCall([&] { self->UpdateImpl(); });
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace vela::platform::win32
