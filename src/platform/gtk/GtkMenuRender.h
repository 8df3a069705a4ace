// Renders the toolkit-free menu model as a GtkMenu.
#pragma once

#include <gtk/gtk.h>

#include "platform/Menu.h"

namespace vela::gtk {

// The action id a rendered item carries (GtkMenuItem of a MenuAction).
int MenuItemActionId(GtkMenuItem* item);

// A new floating GtkMenu of `menu`'s actions, separators and submenus. Choosing an action
// emits "activate" on its item, connected to `onActivate` with `data` (connect `this` and
// disconnect it once with g_signal_handlers_disconnect_by_data); MenuItemActionId tells the
// action. Stock items have no meaning outside a browser's context menu and are left out, as
// are separators with nothing before them and doubled separators.
GtkWidget* RenderMenu(const platform::Menu& menu, GCallback onActivate, gpointer data);

}  // namespace vela::gtk
