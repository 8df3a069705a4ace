// Xlib and GDK's X11 backend, included in this one place. Xlib defines a macro named Status
// (its return type), which would rename our result type of the same name; it goes here.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#undef Status

namespace vela::gtk {

// True on GDK's X11 back end. Every Xlib call and X11-only hint goes behind this check: on
// a Wayland display there is no X server to ask.
inline bool IsX11Display(GdkDisplay* display = gdk_display_get_default()) {
  return display && GDK_IS_X11_DISPLAY(display);
}

}  // namespace vela::gtk
