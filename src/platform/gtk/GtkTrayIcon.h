// Tray icons on Linux desktops: a StatusNotifierItem where a host watches for such items
// (org.kde.StatusNotifierWatcher on the session bus), else an XEmbed icon in a system-tray
// panel.
#pragma once

#include <memory>

#include "platform/TrayIcon.h"

namespace vela::gtk {

// True when a StatusNotifierWatcher runs on the session bus.
bool StatusNotifierWatcherRuns();

// The backend the desktop offers, decided now.
std::unique_ptr<platform::TrayIcon> CreateTrayIcon();

}  // namespace vela::gtk
