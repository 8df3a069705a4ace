#include "platform/gtk/GtkHotKeys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; our result type has the same name.
#undef Status

#include "platform/ErrorHandler.h"
#include "platform/VirtualKeys.h"

namespace vela::gtk {

namespace {

constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

Display* XDisplayOrNull() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

unsigned ModifiersOf(uint32_t hotKey) {
  unsigned mask = 0;
  if (hotKey & platform::kHotKeyShift) mask |= ShiftMask;
  if (hotKey & platform::kHotKeyCtrl) mask |= ControlMask;
  if (hotKey & platform::kHotKeyAlt) mask |= Mod1Mask;
  if (hotKey & platform::kHotKeyWin) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that Num Lock sets on this server (usually Mod2).
unsigned NumLockMask(Display* dpy) {
  unsigned mask = 0;
  const KeyCode numLock = XKeysymToKeycode(dpy, XK_Num_Lock);
  if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
    for (int mod = 0; mod < 8 && numLock != 0; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == numLock) mask = 1u << mod;
      }
    }
    XFreeModifiermap(map);
  }
  return mask ? mask : Mod2Mask;
}

}  // namespace

GtkHotKeys::~GtkHotKeys() {
  while (!entries_.empty()) Release(entries_.back().id);
  if (filterInstalled_) gdk_window_remove_filter(nullptr, &GtkHotKeys::Filter, this);
}

uint16_t GtkHotKeys::AtomFor(const std::string& name) {
  Display* dpy = XDisplayOrNull();
  if (!dpy) return 0;
  const Atom atom = XInternAtom(dpy, name.c_str(), False);
  // Atoms of a session stay far below 65536; the id is the atom's low 16 bits, never 0.
  const auto id = static_cast<uint16_t>(atom & 0xFFFF);
  return id != 0 ? id : 0xFFFF;
}

bool GtkHotKeys::GrabAllLockStates(const Entry& entry, bool grab) {
  Display* dpy = XDisplayOrNull();
  GdkDisplay* display = gdk_display_get_default();
  const Window root = DefaultRootWindow(dpy);
  const unsigned numLock = NumLockMask(dpy);
  const unsigned locks[] = {0, LockMask, numLock, LockMask | numLock};
  gdk_x11_display_error_trap_push(display);
  for (unsigned lock : locks) {
    if (grab) {
      XGrabKey(dpy, static_cast<int>(entry.keycode), entry.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(dpy, static_cast<int>(entry.keycode), entry.modifiers | lock, root);
    }
  }
  // Waits for the server's answers: BadAccess when another client holds the combination.
  return gdk_x11_display_error_trap_pop(display) == 0;
}

bool GtkHotKeys::Grab(uint32_t hotKey, uint16_t id) {
  Display* dpy = XDisplayOrNull();
  if (!dpy) return false;
  const uint32_t keysym = platform::VirtualKeyToKeysym(static_cast<uint8_t>(hotKey & 0xFF));
  const KeyCode keycode = keysym ? XKeysymToKeycode(dpy, keysym) : 0;
  if (keycode == 0) return false;  // no such key on this keyboard
  const Entry entry{hotKey, id, keycode, ModifiersOf(hotKey)};
  if (!GrabAllLockStates(entry, true)) {
    (void)GrabAllLockStates(entry, false);  // the states that were granted go back too
    return false;
  }
  entries_.push_back(entry);
  if (!filterInstalled_) {
    gdk_window_add_filter(nullptr, &GtkHotKeys::Filter, this);
    filterInstalled_ = true;
  }
  return true;
}

void GtkHotKeys::Release(uint16_t id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->id != id) continue;
    (void)GrabAllLockStates(*it, false);
    entries_.erase(it);
    return;
  }
}

GdkFilterReturn GtkHotKeys::Filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkHotKeys*>(data);
  const XEvent* ev = static_cast<const XEvent*>(xevent);
  if (ev->type != KeyPress) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = ev->xkey;
  for (const Entry& e : self->entries_) {
    if (key.keycode != e.keycode || (key.state & kModifierMask) != e.modifiers) continue;
    // The value rebuilt from the key and the modifiers held, as the press reports it.
    const uint32_t value =
        (e.hotKey & 0xFF) |
        (e.hotKey & (platform::kHotKeyShift | platform::kHotKeyCtrl | platform::kHotKeyAlt | platform::kHotKeyWin));
    const uint16_t id = e.id;
    if (self->handler_) platform::GuardedCall([&] { self->handler_(value, id); });
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace vela::gtk
