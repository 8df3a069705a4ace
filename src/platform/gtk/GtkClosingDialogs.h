// The exit-password and clear-browsing-data dialogs on GTK, run modally.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/Dialogs.h"

namespace vela::gtk {

// A password field with its label and the OK button; answers the field's text however the
// dialog was closed.
platform::ExitPasswordResult RunExitPasswordDialog(const platform::ExitPasswordRequest& request, GtkWindow* parent,
                                                   const std::string& style);

// A check box, a grey hint and the button that closes the dialog with a choice; closing it
// any other way answers kNothing.
platform::ClearBrowsingChoice RunClearBrowsingDataDialog(const platform::ClearBrowsingDataRequest& request,
                                                         GtkWindow* parent, const std::string& style);

}  // namespace vela::gtk
