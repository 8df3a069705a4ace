#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; our result type has the same name.
#undef Status
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ErrorHandler.h"
#include "platform/TopLevelWindow.h"
#include "platform/VisualStyles.h"
#include "platform/gtk/GtkApplication.h"
#include "platform/gtk/Styles.h"

namespace vela::gtk {

namespace {

constexpr char kNvidiaDriverPath[] = "/proc/driver/nvidia";

Display* XDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

}  // namespace

Status InitToolkit() {
  static int state = 0;  // 0 not tried, 1 ok, 2 failed
  if (state == 1) return Status::Ok();
  if (state == 2) return Error{"cannot open the X11 display"};
  // Global keys, window placement and activation need X11 (XWayland under Wayland).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    state = 2;
    return Error{"cannot open the X11 display"};
  }
  if (access(kNvidiaDriverPath, F_OK) == 0 && GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    // Must happen before the engine starts its first web process.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
  InstallStyleSheets();
  state = 1;
  return Status::Ok();
}

GtkApplication::GtkApplication() {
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
    gdk_window_add_filter(gdkWindow, &GtkApplication::FilterEvent, this);
  }
}

GtkApplication::~GtkApplication() {
  if (GdkWindow* gdkWindow = gtk_widget_get_window(hiddenWindow_.get())) {
    gdk_window_remove_filter(gdkWindow, &GtkApplication::FilterEvent, this);
  }
  gtk_widget_destroy(hiddenWindow_.get());
  // Let the X server see the window go before a restarted copy looks for it.
  if (Display* dpy = XDisplay()) XSync(dpy, False);
}

GdkFilterReturn GtkApplication::FilterEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkApplication*>(data);
  XEvent* ev = static_cast<XEvent*>(xevent);
  Display* dpy = XDisplay();
  if (ev->type == ClientMessage && dpy && ev->xclient.message_type == XInternAtom(dpy, kRestoreAtom, False)) {
    if (self->restoreHandler_) self->restoreHandler_();
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

bool GtkApplication::SetApplicationStyle(const std::string& name) {
  if (!platform::IsKnownStyle(name)) return false;
  style_ = name;
  return true;
}

void GtkApplication::Run(platform::TopLevelWindow* mainWindow) {
  if (terminated_) return;
  if (mainWindow) mainWindow->Show();
  if (terminated_) return;  // a handler of the first show may already have ended the program
  running_ = true;
  gtk_main();
  running_ = false;
}

void GtkApplication::Terminate() {
  terminated_ = true;
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void GtkApplication::Beep() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
}

void GtkApplication::Post(std::function<void()> task) {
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

void GtkApplication::RunInBackground(std::function<void()> task) {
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

uint64_t GtkApplication::OwnHandle() const {
  GdkWindow* gdkWindow = gtk_widget_get_window(hiddenWindow_.get());
  return gdkWindow && GDK_IS_X11_WINDOW(gdkWindow) ? GDK_WINDOW_XID(gdkWindow) : 0;
}

bool GtkApplication::IsLiveInstance(uint64_t handle) {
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

void GtkApplication::SendRestore(uint64_t handle) {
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
}

}  // namespace vela::gtk
