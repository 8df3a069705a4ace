// The tray icon as a StatusNotifierItem: an org.kde.StatusNotifierItem object of our own on
// the session bus, registered with the desktop's org.kde.StatusNotifierWatcher, whose menu
// is exported with libdbusmenu's DbusmenuServer (com.canonical.dbusmenu, what the hosts
// read). A host's "Activate" is a click. The item is on the bus only while visible: hiding
// it gives up its bus name, and the watcher drops it.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "platform/TrayIcon.h"

namespace vela::gtk {

// A StatusNotifierItem on `bus`; null when it cannot be made.
std::unique_ptr<platform::TrayIcon> CreateStatusNotifierItem(GDBusConnection* bus);

}  // namespace vela::gtk
