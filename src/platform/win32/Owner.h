// Move-only owners of the Windows API's handles: each handle gets its owner the moment it is
// made and is let go exactly once (CloseHandle, RegCloseKey, DestroyWindow, ...).
#pragma once

#include <windows.h>

#include <utility>

namespace vela::platform::win32 {

// `Traits` names the handle type, its empty value and how it is let go.
template <class Traits>
class Owner {
 public:
  using Handle = typename Traits::Handle;

  Owner() = default;
  explicit Owner(Handle handle) : handle_(handle) {}
  ~Owner() { Reset(); }
  Owner(Owner&& other) noexcept : handle_(std::exchange(other.handle_, Traits::Empty())) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, Traits::Empty());
    }
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::Empty(); }
  // Gives the handle up without letting it go.
  Handle Release() { return std::exchange(handle_, Traits::Empty()); }
  void Reset(Handle handle = Traits::Empty()) {
    if (handle_ != Traits::Empty()) Traits::Free(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Traits::Empty();
};

struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static void Free(Handle h) { CloseHandle(h); }
};
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Empty() { return nullptr; }
  static void Free(Handle h) { RegCloseKey(h); }
};
struct WindowTraits {
  using Handle = HWND;
  static Handle Empty() { return nullptr; }
  static void Free(Handle h) { DestroyWindow(h); }
};
struct MenuTraits {
  using Handle = HMENU;
  static Handle Empty() { return nullptr; }
  static void Free(Handle h) { DestroyMenu(h); }
};
struct IconTraits {
  using Handle = HICON;
  static Handle Empty() { return nullptr; }
  static void Free(Handle h) { DestroyIcon(h); }
};
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Empty() { return nullptr; }
  static void Free(Handle h) { FreeLibrary(h); }
};
// A view of a file mapping (MapViewOfFile).
struct MappedViewTraits {
  using Handle = void*;
  static Handle Empty() { return nullptr; }
  static void Free(Handle h) { UnmapViewOfFile(h); }
};

using KernelHandle = Owner<KernelHandleTraits>;  // events, mappings, processes, tokens
using RegistryKey = Owner<RegistryKeyTraits>;
using WindowHandle = Owner<WindowTraits>;
using MenuHandle = Owner<MenuTraits>;
using IconHandle = Owner<IconTraits>;
using ModuleHandle = Owner<ModuleTraits>;
using MappedView = Owner<MappedViewTraits>;

}  // namespace vela::platform::win32
