#include "platform/gtk/GtkPowerActions.h"

#include <gio/gio.h>
#include <unistd.h>

#include "platform/gtk/GObjectPtr.h"

namespace vela::gtk {

namespace {

constexpr char kLogin1[] = "org.freedesktop.login1";
constexpr char kLogin1Path[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
constexpr char kSession[] = "org.freedesktop.login1.Session";
// The session of the caller, as the login manager resolves it.
constexpr char kOwnSessionPath[] = "/org/freedesktop/login1/session/auto";
constexpr int kCallTimeoutMs = 5000;

Result<GObjectPtr<GDBusConnection>> Connect(const std::string& address) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = nullptr;
  if (address.empty()) {
    bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  } else {
    bus = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, &error);
  }
  if (!bus) return Error{error ? error->message : "no connection to the login manager's bus"};
  return GObjectPtr<GDBusConnection>::Adopt(bus);
}

// Calls `method` and, when `objectPath` is given, reads the reply's one object path into it.
Status Call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* parameters,
            std::string* objectPath = nullptr) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, kLogin1, path, interface, method, parameters,
                                                          objectPath ? G_VARIANT_TYPE("(o)") : nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return Error{error ? error->message : "the login manager did not answer"};
  if (objectPath) {
    const char* text = nullptr;
    g_variant_get(reply, "(&o)", &text);
    *objectPath = text ? text : "";
  }
  return Status::Ok();
}

Status ManagerCall(const std::string& address, const char* method) {
  Result<GObjectPtr<GDBusConnection>> bus = Connect(address);
  if (!bus) return Error{bus.error()};
  // false: not interactive, nobody is asked.
  return Call(bus->get(), kLogin1Path, kManager, method, g_variant_new("(b)", FALSE));
}

}  // namespace

Status GtkPowerActions::PowerOff() { return ManagerCall(busAddress_, "PowerOff"); }

Status GtkPowerActions::Reboot() { return ManagerCall(busAddress_, "Reboot"); }

Status GtkPowerActions::LogOff() {
  Result<GObjectPtr<GDBusConnection>> bus = Connect(busAddress_);
  if (!bus) return Error{bus.error()};
  std::string session;
  if (!Call(bus->get(), kLogin1Path, kManager, "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())),
            &session) ||
      session.empty()) {
    session = kOwnSessionPath;  // a process outside any session: the caller's session as logind sees it
  }
  return Call(bus->get(), session.c_str(), kSession, "Terminate", nullptr);
}

}  // namespace vela::gtk
