#include "platform/win32/Win32InstanceActivation.h"

#include "platform/ErrorHandler.h"

namespace vela::platform::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"VelaRunApplication";
constexpr wchar_t kInstanceMark[] = L"VelaRunInstance";
// A first instance that does not answer the restore within this time is left alone: the new
// start still ends, but does not hang behind it.
constexpr UINT kRestoreTimeoutMs = 5000;

HWND WindowOf(uint64_t handle) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)); }

}  // namespace

Win32InstanceActivation::Win32InstanceActivation() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Win32InstanceActivation::WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);
  // A real top-level window (not a message-only one): other processes find it and send it
  // system commands, and it owns the main window. It is never shown.
  window_.Reset(CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Vela_Run", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr));
  if (window_) {
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetPropW(window_.get(), kInstanceMark, reinterpret_cast<HANDLE>(1));
  }
}

Win32InstanceActivation::~Win32InstanceActivation() {
  if (window_) {
    RemovePropW(window_.get(), kInstanceMark);
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
  }
}

bool Win32InstanceActivation::IsLiveInstance(uint64_t handle) {
  HWND window = WindowOf(handle);
  return handle != 0 && IsWindow(window) && GetPropW(window, kInstanceMark) != nullptr;
}

void Win32InstanceActivation::SendRestore(uint64_t handle) {
  HWND window = WindowOf(handle);
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, kRestoreTimeoutMs, &answer);
  HWND popup = GetLastActivePopup(window);
  if (popup && popup != window && IsWindowVisible(popup) && IsWindowEnabled(popup)) SetForegroundWindow(popup);
}

LRESULT CALLBACK Win32InstanceActivation::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Win32InstanceActivation*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_RESTORE) {
    if (self->onRestore_) GuardedCall(self->onRestore_);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace vela::platform::win32
