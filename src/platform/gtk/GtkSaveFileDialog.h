// The save dialog of downloads: GtkFileChooserNative, so a desktop portal serves it where one
// runs (sandboxes, Wayland desktops), else the toolkit's own file chooser.
#pragma once

#include <gtk/gtk.h>

#include "platform/Dialogs.h"

namespace vela::gtk {

// Runs the dialog modally over `parent` (may be null), in the user's download folder, and
// returns the chosen path (empty when cancelled). Replacing a file is confirmed first.
platform::SaveFileResult RunSaveFileDialog(const platform::SaveFileRequest& request, GtkWindow* parent);

}  // namespace vela::gtk
