// GDK key events as the window classes see keys: Windows virtual-key codes and the four
// event kinds (the "system" kinds are those with Alt held, and F10, as Windows reports them).
#pragma once

#include <gdk/gdk.h>

#include "platform/BrowserEvents.h"

namespace vela::gtk {

// 0 for keys without a code in the table.
int VirtualKeyOf(guint keyval);

platform::KeyEvent KeyEventOf(const GdkEventKey& event);

}  // namespace vela::gtk
