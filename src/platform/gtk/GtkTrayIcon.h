// Tray icons on Linux desktops: a StatusNotifierItem where a host watches for such items
// (org.kde.StatusNotifierWatcher on the session bus), else, on X11, an XEmbed icon in a
// system-tray panel. On Wayland the item is the only kind.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "platform/TrayIcon.h"

namespace vela::gtk {

// The session bus (a new reference), without starting one: no address and no bus socket in
// the runtime folder means there is none (a bus would otherwise be launched just for the
// question). Null when there is none.
GDBusConnection* SessionBusIfAny();

// True when a StatusNotifierWatcher runs on the session bus.
bool StatusNotifierWatcherRuns();

// The backend the desktop offers, decided now.
std::unique_ptr<platform::TrayIcon> CreateTrayIcon();

}  // namespace vela::gtk
