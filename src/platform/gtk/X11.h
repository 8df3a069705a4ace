// Xlib and GDK's X11 backend, included in this one place. Xlib defines a macro named Status
// (its return type), which would rename our result type of the same name; it goes here.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#undef Status
