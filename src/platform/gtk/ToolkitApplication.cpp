#include "platform/gtk/ToolkitApplication.h"

#include <gdk/gdkwayland.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ErrorHandler.h"
#include "platform/TopLevelWindow.h"
#include "platform/VisualStyles.h"
#include "platform/gtk/DisplayBackend.h"
#include "platform/gtk/DmabufRenderer.h"
#include "platform/gtk/GtkTrayIcon.h"
#include "platform/gtk/Styles.h"
#include "platform/gtk/X11.h"
#include "support/ApplicationId.h"
#include "support/Folders.h"

namespace vela::gtk {

namespace {

Display* XDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// Restore brings the window back; Activate does so with the activation token of the start
// that asked (earlier builds know only Restore).
constexpr char kInstanceIntrospection[] = R"xml(<node>
 <interface name="run.vela.Instance">
  <method name="Restore"/>
  <method name="Activate"><arg name="token" type="s" direction="in"/></method>
 </interface>
</node>)xml";
// Longer tokens are no launcher's.
constexpr size_t kMaxActivationToken = 1024;

// The activation token this process was started with: XDG_ACTIVATION_TOKEN (Wayland), else
// DESKTOP_STARTUP_ID (X11 startup notification, which some Wayland compositors accept too).
// Read before the toolkit starts, which takes DESKTOP_STARTUP_ID out of the environment.
std::string& LauncherToken() {
  static std::string token;
  return token;
}

void KeepLauncherToken() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value && *value && LauncherToken().empty()) LauncherToken() = value;
  }
  // A token is good for one activation: the processes this one starts (the engine's, an
  // updated program) do not inherit it. The toolkit takes DESKTOP_STARTUP_ID out itself.
  g_unsetenv("XDG_ACTIVATION_TOKEN");
}

// A token as a launcher hands it over: printable ASCII without spaces, of sane length.
bool IsPlausibleToken(std::string_view token) {
  if (token.empty() || token.size() > kMaxActivationToken) return false;
  for (const char c : token)
    if (c <= ' ' || c > '~') return false;
  return true;
}
constexpr int kBusTimeoutMs = 5000;

std::string InstanceBusName(uint64_t pid) { return kInstanceBusPrefix + std::to_string(pid); }

// A bus daemon's answer about `name`: the unix user or process id of its owner; -1 when none.
int64_t OwnerCredential(GDBusConnection* bus, const std::string& name, const char* method) {
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                  kBusTimeoutMs, nullptr, nullptr);
  if (!reply) return -1;
  guint32 value = 0;
  g_variant_get(reply, "(u)", &value);
  return value;
}

}  // namespace

Status OpenToolkit() {
  enum class Toolkit { kNotStarted, kStarted, kFailed };
  static Toolkit toolkit = Toolkit::kNotStarted;
  if (toolkit == Toolkit::kStarted) return Status::Ok();
  if (toolkit == Toolkit::kFailed) return Error{"cannot open the display"};
  if (const char* backends = AllowedDisplayBackends(std::getenv("GDK_BACKEND"), std::getenv("WAYLAND_DISPLAY")))
    gdk_set_allowed_backends(backends);
  // The windows' Wayland app id and X11 class: one stable id per program file, the one its
  // desktop entry names, so docks group the windows with their launcher.
  const std::string applicationId = ApplicationIdFor(CurrentProgram().fileName);
  g_set_prgname(applicationId.c_str());
  KeepLauncherToken();
  if (!gtk_init_check(nullptr, nullptr)) {
    toolkit = Toolkit::kFailed;
    return Error{"cannot open the display"};
  }
  // After the start, which would make the class the id with a capital first letter.
  gdk_set_program_class(applicationId.c_str());
  ApplyDmabufRendererWorkaround();
  toolkit = Toolkit::kStarted;
  return Status::Ok();
}

Status InitToolkit() {
  Status opened = OpenToolkit();
  if (opened) InstallStyleSheets();
  return opened;
}

ToolkitApplication::ToolkitApplication() {
  hiddenWindow_ = GObjectPtr<GtkWidget>::Retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(GTK_WINDOW(hiddenWindow_.get()), kInstanceMarkValue);
  // Realized (it has an X window and receives events) but never mapped.
  gtk_widget_realize(hiddenWindow_.get());
  GdkWindow* gdkWindow = gtk_widget_get_window(hiddenWindow_.get());
  Display* dpy = XDisplay();
  if (gdkWindow && dpy) {
    Atom mark = XInternAtom(dpy, kInstanceMarkAtom, False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    XChangeProperty(dpy, GDK_WINDOW_XID(gdkWindow), mark, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kInstanceMarkValue),
                    static_cast<int>(std::strlen(kInstanceMarkValue)));
    gdk_window_add_filter(gdkWindow, &ToolkitApplication::FilterEvent, this);
  } else {
    ExportOnBus();
  }
}

void ToolkitApplication::ExportOnBus() {
  bus_ = SessionBusIfAny();
  if (!bus_) return;  // no bus: this instance cannot be reached, as without X11 windows
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kInstanceIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {&ToolkitApplication::OnBusMethod, nullptr, nullptr, {}};
  if (info)
    busObject_ = g_dbus_connection_register_object(bus_, kInstanceObjectPath, info->interfaces[0], &vtable, this,
                                                   nullptr, nullptr);
  // Owned at once: a later start looks for it only after this start registered its handle.
  g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", InstanceBusName(static_cast<uint64_t>(getpid())).c_str(), 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
  guint32 result = 0;
  if (owned) g_variant_get(owned, "(u)", &result);
  busName_ = result == 1 ? 1 : 0;  // primary owner
}

void ToolkitApplication::OnBusMethod(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                     gpointer data) {
  auto* self = static_cast<ToolkitApplication*>(data);
  // Only a start of the same user may bring the window forward.
  const bool activate = g_strcmp0(method, "Activate") == 0;
  if ((!activate && g_strcmp0(method, "Restore") != 0) || !sender ||
      OwnerCredential(bus, sender, "GetConnectionUnixUser") != static_cast<int64_t>(getuid())) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
    return;
  }
  if (activate) {
    const gchar* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    // The compositor lets a window that presents itself with the launcher's token come to
    // the front; with a token of its own (what the toolkit asks for otherwise) it may refuse.
    GdkDisplay* display = gdk_display_get_default();
    if (token && IsPlausibleToken(token) && display && GDK_IS_WAYLAND_DISPLAY(display))
      gdk_wayland_display_set_startup_notification_id(display, token);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (self->restoreHandler_) self->restoreHandler_();
}

ToolkitApplication::~ToolkitApplication() {
  if (bus_) {
    if (busObject_) g_dbus_connection_unregister_object(bus_, busObject_);
    if (busName_) {
      g_autoptr(GVariant) released = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", InstanceBusName(static_cast<uint64_t>(getpid())).c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    }
    g_object_unref(bus_);
  }
  if (GdkWindow* gdkWindow = gtk_widget_get_window(hiddenWindow_.get())) {
    gdk_window_remove_filter(gdkWindow, &ToolkitApplication::FilterEvent, this);
  }
  gtk_widget_destroy(hiddenWindow_.get());
  // Let the X server see the window go before a restarted copy looks for it.
  if (Display* dpy = XDisplay()) XSync(dpy, False);
}

GdkFilterReturn ToolkitApplication::FilterEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<ToolkitApplication*>(data);
  XEvent* ev = static_cast<XEvent*>(xevent);
  Display* dpy = XDisplay();
  if (ev->type == ClientMessage && dpy && ev->xclient.message_type == XInternAtom(dpy, kRestoreAtom, False)) {
    if (self->restoreHandler_) self->restoreHandler_();
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

bool ToolkitApplication::SetApplicationStyle(const std::string& name) {
  if (!platform::IsKnownStyle(name)) return false;
  style_ = name;
  return true;
}

void ToolkitApplication::Run(platform::TopLevelWindow* mainWindow) {
  if (terminated_) return;
  if (mainWindow) mainWindow->Show();
  if (terminated_) return;  // a handler of the first show may already have ended the program
  running_ = true;
  gtk_main();
  running_ = false;
}

void ToolkitApplication::Terminate() {
  terminated_ = true;
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void ToolkitApplication::Beep() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
}

void ToolkitApplication::Post(std::function<void()> task) {
  // The default main context is the user-interface thread's; adding a source is thread-safe.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        platform::GuardedCall(*static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void ToolkitApplication::RunInBackground(std::function<void()> task) {
  // One pool for the whole program, shared with nothing else that blocks for long; a few
  // threads are enough for its rare tasks (the update check).
  static GThreadPool* const pool = g_thread_pool_new(
      +[](gpointer data, gpointer) {
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
        try {
          (*job)();
        } catch (...) {
          // A worker has no window to report to; its task posts its own outcome.
        }
      },
      nullptr, 4, FALSE, nullptr);
  g_thread_pool_push(pool, new std::function<void()>(std::move(task)), nullptr);
}

uint64_t ToolkitApplication::OwnHandle() const {
  GdkWindow* gdkWindow = gtk_widget_get_window(hiddenWindow_.get());
  if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) return GDK_WINDOW_XID(gdkWindow);
  return busName_ ? kBusInstanceTag | static_cast<uint64_t>(getpid()) : 0;
}

bool ToolkitApplication::IsLiveInstance(uint64_t handle) {
  if (handle & kBusInstanceTag) {
    // The process of the handle still owns its name, and it is this user's.
    GDBusConnection* bus = bus_;
    if (!bus) return false;
    const uint64_t pid = handle & ~kBusInstanceTag;
    const std::string name = InstanceBusName(pid);
    return OwnerCredential(bus, name, "GetConnectionUnixProcessID") == static_cast<int64_t>(pid) &&
           OwnerCredential(bus, name, "GetConnectionUnixUser") == static_cast<int64_t>(getuid());
  }
  Display* dpy = XDisplay();
  if (!dpy || handle == 0) return false;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes{};
  bool live = XGetWindowAttributes(dpy, static_cast<Window>(handle), &attributes) != 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* value = nullptr;
  if (live) {
    live = XGetWindowProperty(dpy, static_cast<Window>(handle), XInternAtom(dpy, kInstanceMarkAtom, False), 0, 16,
                              False, AnyPropertyType, &type, &format, &count, &after, &value) == Success;
  }
  const bool trappedError = gdk_x11_display_error_trap_pop(display) != 0;
  // Only a window that carries our mark counts: a reused window id belongs to someone else.
  live = live && !trappedError && value && format == 8 && count == std::strlen(kInstanceMarkValue) &&
         std::memcmp(value, kInstanceMarkValue, count) == 0;
  if (value) XFree(value);
  return live;
}

void ToolkitApplication::SendRestore(uint64_t handle) {
  if (handle & kBusInstanceTag) {
    if (!bus_) return;
    const std::string name = InstanceBusName(handle & ~kBusInstanceTag);
    // This start's activation token goes to the instance, which presents itself with it:
    // the token a launcher got for this start is what lets the window come forward.
    const std::string& token = LauncherToken();
    if (IsPlausibleToken(token)) {
      g_autoptr(GError) error = nullptr;
      g_autoptr(GVariant) done = g_dbus_connection_call_sync(
          bus_, name.c_str(), kInstanceObjectPath, kInstanceInterface, "Activate", g_variant_new("(s)", token.c_str()),
          nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
      // An instance of an earlier build knows only Restore.
      if (done || !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) return;
    }
    g_autoptr(GVariant) done =
        g_dbus_connection_call_sync(bus_, name.c_str(), kInstanceObjectPath, kInstanceInterface, "Restore", nullptr,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    return;
  }
  Display* dpy = XDisplay();
  if (!dpy) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = static_cast<Window>(handle);
  ev.xclient.message_type = XInternAtom(dpy, kRestoreAtom, False);
  ev.xclient.format = 32;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  // An empty event mask delivers the message to the client that created the window.
  XSendEvent(dpy, static_cast<Window>(handle), False, NoEventMask, &ev);
  XSync(dpy, False);
  gdk_x11_display_error_trap_pop_ignored(display);
  // No window of this start will appear: its startup notification (DESKTOP_STARTUP_ID) ends
  // here, so the launcher's busy pointer does not wait for its time-out. The instance raises
  // its window with the X server's current time, which no earlier user time outranks.
  gdk_notify_startup_complete();
}

}  // namespace vela::gtk
