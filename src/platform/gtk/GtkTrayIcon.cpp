#include "platform/gtk/GtkTrayIcon.h"

#include <gio/gio.h>

namespace vela::gtk {

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// The item exported over D-Bus (org.kde.StatusNotifierItem with a com.canonical.dbusmenu
// menu). Not built yet: it keeps the state and shows nothing.
class StatusNotifierTrayIcon : public platform::TrayIcon {
 public:
  const char* BackendName() const override { return "StatusNotifierItem"; }

 protected:
  void UpdateImpl() override {}
};

// The icon embedded into an XEmbed system-tray panel. Not built yet: it keeps the state and
// shows nothing.
class XEmbedTrayIcon : public platform::TrayIcon {
 public:
  const char* BackendName() const override { return "XEmbed"; }

 protected:
  void UpdateImpl() override {}
};

}  // namespace

bool StatusNotifierWatcherRuns() {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned;
}

std::unique_ptr<platform::TrayIcon> CreateTrayIcon() {
  if (StatusNotifierWatcherRuns()) return std::make_unique<StatusNotifierTrayIcon>();
  return std::make_unique<XEmbedTrayIcon>();
}

}  // namespace vela::gtk
