// Which of GDK's back ends the program may use. In a Wayland session (WAYLAND_DISPLAY set)
// the program is a native Wayland client, with X11 (Xwayland) only as the fallback when the
// compositor cannot be reached; with only DISPLAY it is an X11 client, even where a stale
// Wayland socket lies in the runtime folder. A GDK_BACKEND the user set is left as it is.
#pragma once

namespace vela::gtk {

// The list for gdk_set_allowed_backends, or null when the user's GDK_BACKEND decides.
inline const char* AllowedDisplayBackends(const char* gdkBackendVariable, const char* waylandDisplayVariable) {
  if (gdkBackendVariable && *gdkBackendVariable) return nullptr;
  if (waylandDisplayVariable && *waylandDisplayVariable) return "wayland,x11";
  return "x11";
}

}  // namespace vela::gtk
