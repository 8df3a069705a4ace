#include "platform/gtk/GtkPowerActions.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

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

// One action under way: the steps run from the main loop as the bus answers, so the
// user-interface thread never waits for the login manager. It frees itself at its end.
struct PowerRequest {
  std::string action;  // for the log line of a failure
  std::string method;  // Manager method (PowerOff, Reboot); empty: log off
  GObjectPtr<GDBusConnection> bus;
};

void Failed(std::unique_ptr<PowerRequest> request, GError* error) {
  // Nobody waits for the answer; a refusal is only logged.
  std::fprintf(stderr, "%s: the login manager refused or did not answer: %s\n", request->action.c_str(),
               error ? error->message : "no answer");
}

void OnDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PowerRequest> request(static_cast<PowerRequest*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) Failed(std::move(request), error);
}

void Call(std::unique_ptr<PowerRequest> request, const char* path, const char* interface, const char* method,
          GVariant* parameters, const GVariantType* replyType, GAsyncReadyCallback done) {
  GDBusConnection* bus = request->bus.get();
  g_dbus_connection_call(bus, kLogin1, path, interface, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, nullptr, done, request.release());
}

void OnSession(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PowerRequest> request(static_cast<PowerRequest*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  std::string session;
  if (reply) {
    const char* text = nullptr;
    g_variant_get(reply, "(&o)", &text);
    session = text ? text : "";
  }
  // A process outside any session: the caller's session as the login manager sees it.
  if (session.empty()) session = kOwnSessionPath;
  Call(std::move(request), session.c_str(), kSession, "Terminate", nullptr, nullptr, &OnDone);
}

// Connected: the action's first call.
void Proceed(std::unique_ptr<PowerRequest> request) {
  if (request->method.empty()) {
    Call(std::move(request), kLogin1Path, kManager, "GetSessionByPID",
         g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"), &OnSession);
    return;
  }
  const std::string method = request->method;
  // false: not interactive, nobody is asked.
  Call(std::move(request), kLogin1Path, kManager, method.c_str(), g_variant_new("(b)", FALSE), nullptr, &OnDone);
}

void OnSystemBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PowerRequest> request(static_cast<PowerRequest*>(data));
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) return Failed(std::move(request), error);
  request->bus = GObjectPtr<GDBusConnection>::Adopt(bus);
  Proceed(std::move(request));
}

void OnAddressBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PowerRequest> request(static_cast<PowerRequest*>(data));
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (!bus) return Failed(std::move(request), error);
  request->bus = GObjectPtr<GDBusConnection>::Adopt(bus);
  Proceed(std::move(request));
}

}  // namespace

Status GtkPowerActions::Start(const char* action, const char* method) {
  auto request = std::make_unique<PowerRequest>();
  request->action = action;
  request->method = method;
  if (busAddress_.empty()) {
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, &OnSystemBus, request.release());
  } else {
    g_dbus_connection_new_for_address(busAddress_.c_str(),
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, nullptr, &OnAddressBus, request.release());
  }
  return Status::Ok();
}

Status GtkPowerActions::PowerOff() { return Start("power off", "PowerOff"); }

Status GtkPowerActions::Reboot() { return Start("reboot", "Reboot"); }

Status GtkPowerActions::LogOff() { return Start("log off", ""); }

}  // namespace vela::gtk
