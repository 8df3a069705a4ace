/*
 * Registers system-wide hot keys and hands each WM_HOTKEY to one handler. A hot-key value packs
 * the virtual-key code in its low byte and the modifiers in the kHotKey bits; both conversions
 * walk the same table, so a modifier added there works in both directions. The registrations
 * belong to a message-only window, whose user data leads WindowProc back to the object, so presses
 * arrive through the message loop of the thread that constructed it.
 */
#include "platform/win32/Win32HotKeys.h"

#include <algorithm>

#include "os/win32/Wide.h"
#include "platform/ErrorHandler.h"

namespace vela::platform::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"VelaRunHotKeys";

struct ModifierRow {
  uint32_t bit;
  UINT flag;
};
constexpr ModifierRow kModifiers[] = {
    {kHotKeyAlt, MOD_ALT}, {kHotKeyCtrl, MOD_CONTROL}, {kHotKeyShift, MOD_SHIFT}, {kHotKeyWin, MOD_WIN}};

}  // namespace

UINT ModifiersOf(uint32_t hotKey) {
  UINT flags = 0;
  for (const ModifierRow& row : kModifiers) {
    if (hotKey & row.bit) flags |= row.flag;
  }
  return flags;
}

// MOD_ALT | MOD_CONTROL (0x3) with key 0x41 gives kHotKeyAlt | kHotKeyCtrl | 0x41; flags without a
// row in the table are dropped.
uint32_t HotKeyOf(UINT modifiers, UINT virtualKey) {
  uint32_t value = virtualKey & 0xFF;
  for (const ModifierRow& row : kModifiers) {
    if (modifiers & row.flag) value |= row.bit;
  }
  return value;
}

Win32HotKeys::Win32HotKeys() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Win32HotKeys::WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  RegisterClassExW(&windowClass);
  window_.Reset(
      CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr));
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32HotKeys::~Win32HotKeys() {
  // Must run while the window still exists: a registration is found by window and id together.
  for (uint16_t id : grabbed_) UnregisterHotKey(window_.get(), id);
  for (ATOM atom : atoms_) GlobalDeleteAtom(atom);
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

bool Win32HotKeys::Grab(uint32_t hotKey, uint16_t id) {
  const UINT virtualKey = hotKey & 0xFF;
  if (!window_ || virtualKey == 0) return false;
  if (!RegisterHotKey(window_.get(), id, ModifiersOf(hotKey), virtualKey)) return false;
  // Recorded only after success, so Release and the destructor undo just the registrations this
  // object made.
  grabbed_.push_back(id);
  return true;
}

void Win32HotKeys::Release(uint16_t id) {
  auto found = std::find(grabbed_.begin(), grabbed_.end(), id);
  if (found == grabbed_.end()) return;
  UnregisterHotKey(window_.get(), id);
  grabbed_.erase(found);
}

uint16_t Win32HotKeys::AtomFor(const std::string& name) {
  const ATOM atom = GlobalAddAtomW(os::win32::Widen(name).c_str());
  if (atom != 0) atoms_.push_back(atom);  // each add counts once: the matching delete follows
  return atom;
}

LRESULT CALLBACK Win32HotKeys::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Win32HotKeys*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == WM_HOTKEY) {
    // WM_HOTKEY carries the modifiers in the low word of lParam and the key in the high word.
    const uint32_t hotKey = HotKeyOf(LOWORD(lParam), HIWORD(lParam));
    const auto id = static_cast<uint16_t>(wParam);
    if (self->onPressed_) GuardedCall([&] { self->onPressed_(hotKey, id); });
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace vela::platform::win32
