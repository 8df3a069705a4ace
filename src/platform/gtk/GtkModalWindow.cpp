#include "platform/gtk/GtkModalWindow.h"

#include "platform/gtk/GtkTopLevelWindow.h"
#include "platform/gtk/Styles.h"
#include "platform/gtk/X11.h"

namespace vela::gtk {
namespace {

// Fonts of the side windows: the design's, then fonts a Linux desktop has for Latin and
// Chinese text.
constexpr char kSideWindowCss[] = R"css(
#vela-whatsnew-text, #vela-whatsnew-green, #vela-about-value {
  font-family: "Segoe UI", "Noto Sans", "DejaVu Sans", "WenQuanYi Micro Hei", sans-serif; }
#vela-about-caption { font-family: "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", sans-serif;
  color: rgb(102, 102, 102); }
#vela-about-value { color: rgb(0, 128, 128); }
#vela-about-panel { background-color: #ffffff; }
#vela-whatsnew-text { color: rgb(0, 128, 0); }
#vela-whatsnew-green { color: rgb(0, 128, 0); }
#vela-whatsnew-grey { color: rgb(128, 128, 128); }
#vela-whatsnew-note { color: rgb(255, 0, 0); }
#vela-whatsnew-memo text, #vela-whatsnew-memo { background-color: rgb(255, 251, 240); color: rgb(0, 128, 0); }
#vela-splash-strip { background-color: rgb(234, 234, 234); }
#vela-splash-bar, #vela-splash-bar trough { min-height: 4px; }
#vela-splash-bar trough { background-color: rgb(255, 255, 225); background-image: none; border: none; }
#vela-splash-bar progress { background-color: rgb(255, 0, 255); background-image: none; border: none;
  min-height: 4px; }
)css";

// The program's visible main window, for side windows shown without an owner on a Wayland
// display: there the compositor places a window, and only a transient one goes over its
// parent.
GtkWindow* VisibleMainWindow() {
  g_autoptr(GList) toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = toplevels; l; l = l->next) {
    GtkWindow* candidate = GTK_WINDOW(l->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(candidate)) || gtk_window_get_modal(candidate) ||
        gtk_window_get_transient_for(candidate))
      continue;
    if (!found || gtk_window_is_active(candidate)) found = candidate;
  }
  return found;
}

// How long a side window waits for its owner's first frame before it shows anyway.
constexpr unsigned kOwnerFrameWaitMilliseconds = 3000;

// Returns once `owner` has drawn a frame and handed it to the compositor (or after
// kOwnerFrameWaitMilliseconds), running the main loop meanwhile. Compositors such as weston
// raise each window when its first frame arrives: a side window whose first frame came
// before its owner's would go behind it. Frames of one program reach the compositor in the
// order they were committed, so a side window shown after this goes over its owner.
void WaitForOwnerFrame(GtkWindow* owner) {
  GtkWidget* widget = GTK_WIDGET(owner);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  GdkFrameClock* clock = gdkWindow ? gdk_window_get_frame_clock(gdkWindow) : nullptr;
  if (!clock || !gtk_widget_get_mapped(widget)) return;
  struct Wait {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool drawn = false;
  } wait;
  // The toolkit commits a drawn frame in the clock's after-paint phase, in a handler
  // connected when the window was made, so before this one.
  g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
                     static_cast<Wait*>(p)->drawn = true;
                     return FALSE;
                   }),
                   &wait);
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
                     auto* w = static_cast<Wait*>(p);
                     if (w->drawn) g_main_loop_quit(w->loop);
                   }),
                   &wait);
  const guint timeout = g_timeout_add(
      kOwnerFrameWaitMilliseconds,
      +[](gpointer p) -> gboolean {
        g_main_loop_quit(static_cast<Wait*>(p)->loop);
        return G_SOURCE_REMOVE;
      },
      &wait);
  // A frame drawn before this call does not count: ask for one more.
  gtk_widget_queue_draw(widget);
  g_main_loop_run(wait.loop);
  if (GSource* source = g_main_context_find_source_by_id(nullptr, timeout)) g_source_destroy(source);
  g_signal_handlers_disconnect_by_data(widget, &wait);
  g_signal_handlers_disconnect_by_data(clock, &wait);
  g_main_loop_unref(wait.loop);
}

void InstallSideWindowCss() {
  static const bool installed = [] {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kSideWindowCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    return true;
  }();
  (void)installed;
}

}  // namespace

ModalWindow::ModalWindow(const std::string& caption, int width, int height, platform::TopLevelWindow* owner,
                         const std::string& style, Closing closing)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      box_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      allowClose_(closing == Closing::kByEscape) {
  InstallSideWindowCss();
  g_object_ref_sink(window_);  // ours until the destructor, whatever GTK does meanwhile
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, caption.c_str());
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_deletable(w, FALSE);  // no close box in the title bar
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_skip_taskbar_hint(w, owner != nullptr);
  gtk_window_set_modal(w, TRUE);
  auto* gtkOwner = dynamic_cast<GtkTopLevelWindow*>(owner);
  if (gtkOwner && gtk_widget_get_visible(GTK_WIDGET(gtkOwner->Widget()))) {
    gtk_window_set_transient_for(w, gtkOwner->Widget());
    gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
  } else if (GtkWindow* main = IsX11Display() ? nullptr : VisibleMainWindow()) {
    gtk_window_set_transient_for(w, main);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
  gtk_widget_set_size_request(box_, At192Dpi(width), At192Dpi(height));
  gtk_container_add(GTK_CONTAINER(window_), box_);
  ApplyStyleClass(window_, style);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&ModalWindow::OnDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&ModalWindow::OnKey), this);
  g_signal_connect(window_, "realize", G_CALLBACK(&ModalWindow::OnRealize), nullptr);
}

void ModalWindow::OnRealize(GtkWidget* window, gpointer) {
  // A fixed border with a title and no buttons: the window manager may only move it.
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  gdk_window_set_decorations(gdkWindow, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
  gdk_window_set_functions(gdkWindow, GDK_FUNC_MOVE);
}

gboolean ModalWindow::OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* modal = static_cast<ModalWindow*>(self);
  if (event->keyval != GDK_KEY_Escape || !modal->allowClose_) return FALSE;
  modal->Close();
  return TRUE;
}

ModalWindow::~ModalWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  if (loop_) g_main_loop_unref(loop_);
}

gboolean ModalWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* modal = static_cast<ModalWindow*>(self);
  if (modal->allowClose_) modal->Close();
  return TRUE;  // the window goes with this object, not before
}

void ModalWindow::Run() {
  GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(window_));
  if (owner && !IsX11Display()) WaitForOwnerFrame(owner);
  // Closed while it waited (the splash's tick runs meanwhile): it is done without showing.
  if (closed_) return;
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  gtk_widget_hide(window_);
}

void ModalWindow::Close() {
  closed_ = true;
  if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

GtkWidget* NamedLabel(const std::string& text, const char* name) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_set_name(label, name);
  return label;
}

GtkWidget* CloseButton(const std::string& caption, ModalWindow& modal, const char* name) {
  GtkWidget* button = gtk_button_new_with_label(caption.c_str());
  gtk_widget_set_name(button, name);
  g_signal_connect_swapped(button, "clicked", G_CALLBACK(+[](ModalWindow* m) { m->Close(); }), &modal);
  return button;
}

GObjectPtr<GdkPixbuf> PixbufFromBytes(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return {};
  GObjectPtr<GdkPixbufLoader> loader = GObjectPtr<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return {};
  return GObjectPtr<GdkPixbuf>::Retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

GtkWidget* ScaledImage(GdkPixbuf* pixbuf, int width, int height, GtkWidget* forWindow) {
  GtkWidget* image = gtk_image_new();
  gtk_widget_set_size_request(image, width, height);
  if (!pixbuf) return image;
  const int scale = std::max(1, gtk_widget_get_scale_factor(forWindow));
  GObjectPtr<GdkPixbuf> sized =
      GObjectPtr<GdkPixbuf>::Adopt(gdk_pixbuf_scale_simple(pixbuf, width * scale, height * scale, GDK_INTERP_BILINEAR));
  if (!sized) return image;
  cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(sized.get(), scale, nullptr);
  gtk_image_set_from_surface(GTK_IMAGE(image), surface);
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace vela::gtk
