#include "platform/gtk/GtkTopLevelWindow.h"

#include <algorithm>

#include "platform/gtk/GtkMenuRender.h"
#include "platform/gtk/Styles.h"
#include "platform/gtk/X11.h"

namespace vela::gtk {

GtkTopLevelWindow::GtkTopLevelWindow(const std::string& caption, int outerWidth, int outerHeight)
    : TopLevelWindow(caption, outerWidth, outerHeight) {
  // GTK keeps toplevels in its own list; this owner adds the reference it releases.
  window_ = GObjectPtr<GtkWidget>::Retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* w = Widget();
  gtk_window_set_title(w, caption.c_str());

  headerBar_ = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(headerBar_), TRUE);
  gtk_header_bar_set_title(GTK_HEADER_BAR(headerBar_), caption.c_str());
  menuButton_ = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(menuButton_),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_no_show_all(menuButton_, TRUE);  // shown once it has entries
  gtk_header_bar_pack_start(GTK_HEADER_BAR(headerBar_), menuButton_);
  gtk_widget_show(headerBar_);
  gtk_window_set_titlebar(w, headerBar_);

  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_show(content_);
  gtk_container_add(GTK_CONTAINER(w), content_);

  const platform::Rect b = Bounds();
  gtk_window_set_default_size(w, b.width, b.height);
  if (IsX11Display()) gtk_window_move(w, b.left, b.top);

  // Every handler gets this window as its data; the destructor disconnects them all at once.
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(&GtkTopLevelWindow::OnDelete), this);
  g_signal_connect(window_.get(), "realize", G_CALLBACK(&GtkTopLevelWindow::OnRealize), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(&GtkTopLevelWindow::OnWindowState), this);
  g_signal_connect(window_.get(), "map-event", G_CALLBACK(&GtkTopLevelWindow::OnMap), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(&GtkTopLevelWindow::OnConfigure), this);
  g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(&GtkTopLevelWindow::OnFocusIn), this);
}

bool GtkTopLevelWindow::PositionsApply() const { return IsX11Display(gtk_widget_get_display(window_.get())); }

gboolean GtkTopLevelWindow::OnFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
  // Wayland reports no minimised state: a window that has the focus again was restored. X11
  // reports it (window-state events), and a focus event may come late, after a minimise.
  auto* window = static_cast<GtkTopLevelWindow*>(self);
  if (!window->PositionsApply()) window->NoteMinimized(false);
  return FALSE;
}

gboolean GtkTopLevelWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // The program decides; the window is never destroyed by the toolkit itself.
  static_cast<GtkTopLevelWindow*>(self)->NoteCloseRequest();
  return TRUE;
}

void GtkTopLevelWindow::OnRealize(GtkWidget*, gpointer self) { static_cast<GtkTopLevelWindow*>(self)->ApplyWmHints(); }

gboolean GtkTopLevelWindow::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkTopLevelWindow*>(self);
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    window->NoteMinimized((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  // Only the user's maximise and restore are noted; a full screen stays as asked. A hidden
  // (withdrawn) window loses the flag without the user's doing: it stays maximised.
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && window->Border() != platform::BorderStyle::kNone &&
      !(event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN)) {
    window->NoteState((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) ? platform::WindowState::kMaximized
                                                                             : platform::WindowState::kNormal);
  }
  return FALSE;
}

gboolean GtkTopLevelWindow::OnMap(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkTopLevelWindow*>(self);
  // A window manager that draws its own frame adds it only now: correct once more.
  if (!window->correctedAfterMap_) {
    window->correctedAfterMap_ = true;
    window->MatchOuterBounds();
  }
  return FALSE;
}

gboolean GtkTopLevelWindow::OnConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkTopLevelWindow*>(self);
  // The user moved or resized the window: keep its outer rectangle.
  if (!gtk_widget_get_mapped(widget) || !window->correctedAfterMap_) return FALSE;
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (!gdkWindow || window->State() == platform::WindowState::kMaximized) return FALSE;
  GdkRectangle outer{};
  gdk_window_get_frame_extents(gdkWindow, &outer);
  if (window->PositionsApply()) {
    window->NoteBounds({outer.x, outer.y, outer.width, outer.height});
  } else {
    window->NoteBounds(window->OuterBoundsWithoutPosition());
  }
  return FALSE;
}

void GtkTopLevelWindow::MatchOuterBounds() {
  GdkWindow* gdkWindow = gtk_widget_get_window(window_.get());
  if (!gdkWindow || State() == platform::WindowState::kMaximized) return;
  // The outer rectangle: the window-manager frame included, invisible shadows excluded.
  GdkRectangle outer{};
  gdk_window_get_frame_extents(gdkWindow, &outer);
  const platform::Rect want = Bounds();
  if (!PositionsApply()) {
    // The compositor neither tells nor takes positions, and the frame is the window's own
    // title bar, which GTK's sizes leave out.
    const int height = std::max(1, want.height - TitleBarHeight());
    if (gtk_widget_get_mapped(window_.get()))
      gtk_window_resize(Widget(), want.width, height);
    else
      gtk_window_set_default_size(Widget(), want.width, height);
    return;
  }
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(Widget(), &x, &y);
  gtk_window_get_size(Widget(), &width, &height);
  const int dw = want.width - outer.width;
  const int dh = want.height - outer.height;
  if (dw != 0 || dh != 0) {
    if (gtk_widget_get_mapped(window_.get()))
      gtk_window_resize(Widget(), width + dw, height + dh);
    else
      gtk_window_set_default_size(Widget(), width + dw, height + dh);
  }
  if (PositionsApply() && (outer.x != want.left || outer.y != want.top))
    gtk_window_move(Widget(), x + want.left - outer.x, y + want.top - outer.y);
}

GtkTopLevelWindow::~GtkTopLevelWindow() {
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (menu_) gtk_widget_destroy(menu_.get());
  gtk_widget_destroy(window_.get());
}

void GtkTopLevelWindow::SetCaptionImpl(const std::string& caption) {
  gtk_window_set_title(Widget(), caption.c_str());
  gtk_header_bar_set_title(GTK_HEADER_BAR(headerBar_), caption.c_str());
}

void GtkTopLevelWindow::SetBoundsImpl(const platform::Rect& bounds) {
  if (gtk_widget_get_realized(window_.get())) {
    MatchOuterBounds();
  } else {
    // A first guess; the show corrects it once the decorations are known.
    gtk_window_set_default_size(Widget(), bounds.width, bounds.height);
    if (PositionsApply()) gtk_window_move(Widget(), bounds.left, bounds.top);
  }
}

void GtkTopLevelWindow::SetBorderImpl(platform::BorderStyle) { ApplyFrame(); }

void GtkTopLevelWindow::SetStateImpl(platform::WindowState) { ApplyFrame(); }

// Border and state together: a borderless maximised window covers its whole monitor, which on
// X11 is the full-screen state (a maximised window only gets the work area).
void GtkTopLevelWindow::ApplyFrame() {
  GtkWindow* w = Widget();
  const bool fullScreen = Border() == platform::BorderStyle::kNone && State() == platform::WindowState::kMaximized;
  ApplyResizable();
  gtk_window_set_decorated(w, Border() != platform::BorderStyle::kNone);
  if (fullScreen) {
    gtk_window_fullscreen(w);
  } else {
    gtk_window_unfullscreen(w);
    if (State() == platform::WindowState::kMaximized)
      gtk_window_maximize(w);
    else
      gtk_window_unmaximize(w);
  }
  ApplyWmHints();
}

// A fixed size would keep the window manager from making the window full screen. A fixed
// border that keeps its maximise button can be maximised, and X11 window managers maximise
// only windows they may resize (openbox drops the maximise action of a window whose size
// hints fix its size, and GTK shows the button only on a resizable window): such a window
// stays resizable and its frame offers no edges to drag instead.
void GtkTopLevelWindow::ApplyResizable() {
  const bool fixed = Border() == platform::BorderStyle::kSingle;
  gtk_window_set_resizable(Widget(), !fixed || MaximizeButton());
  SetFixedFrameClass(window_.get(), fixed && MaximizeButton());
}

void GtkTopLevelWindow::SetTopmostImpl(bool topmost) { gtk_window_set_keep_above(Widget(), topmost); }

void GtkTopLevelWindow::SetTitleButtonsImpl(bool, bool) {
  ApplyResizable();  // whether a fixed window stays resizable depends on the maximise button
  std::string layout = ":";
  if (MinimizeButton()) layout += "minimize,";
  if (MaximizeButton()) layout += "maximize,";
  layout += "close";
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(headerBar_), layout.c_str());
  ApplyWmHints();
}

// The Motif hints tell the window manager which functions to offer (keyboard shortcuts,
// its own menu); they need the realized window.
void GtkTopLevelWindow::ApplyWmHints() {
  GdkWindow* gdkWindow = gtk_widget_get_window(window_.get());
  if (!gdkWindow) return;
  // Resizing stays allowed on a fixed window that can be maximised (see ApplyResizable).
  const bool fixed = Border() == platform::BorderStyle::kSingle;
  const bool borderless = Border() == platform::BorderStyle::kNone;
  int removed = 0;
  if (!MinimizeButton()) removed |= GDK_FUNC_MINIMIZE;
  if (!MaximizeButton() || borderless) removed |= GDK_FUNC_MAXIMIZE;
  if (borderless || (fixed && !MaximizeButton())) removed |= GDK_FUNC_RESIZE;
  gdk_window_set_functions(gdkWindow, removed ? GdkWMFunction(GDK_FUNC_ALL | removed) : GDK_FUNC_ALL);
}

void GtkTopLevelWindow::SetStyleImpl(const std::string& name) { ApplyStyleClass(window_.get(), name); }

void GtkTopLevelWindow::MenuChangedImpl() { RebuildMenu(); }

void GtkTopLevelWindow::RebuildMenu() {
  if (menu_) gtk_widget_destroy(menu_.get());
  menu_ = GObjectPtr<GtkWidget>::Adopt(RenderMenu(TitleMenu(), G_CALLBACK(&GtkTopLevelWindow::OnMenuActivate), this));
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(menu_.get()));
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(menuButton_), menu_.get());
  gtk_widget_set_visible(menuButton_, children != nullptr);
}

void GtkTopLevelWindow::OnMenuActivate(GtkMenuItem* item, gpointer self) {
  static_cast<GtkTopLevelWindow*>(self)->NoteMenuAction(MenuItemActionId(item));
}

void GtkTopLevelWindow::SetSkipTaskbarImpl(bool skip) {
  gtk_window_set_skip_taskbar_hint(Widget(), skip);
  gtk_window_set_skip_pager_hint(Widget(), skip);
}

int GtkTopLevelWindow::ScalePercent() { return gtk_widget_get_scale_factor(window_.get()) * 100; }

platform::Rect GtkTopLevelWindow::ScreenBounds() {
  GdkWindow* gdkWindow = gtk_widget_get_window(window_.get());
  if (gdkWindow && gtk_widget_get_mapped(window_.get())) {
    if (!PositionsApply()) return OuterBoundsWithoutPosition();
    GdkRectangle outer{};
    gdk_window_get_frame_extents(gdkWindow, &outer);
    return {outer.x, outer.y, outer.width, outer.height};
  }
  if (State() != platform::WindowState::kMaximized) return Bounds();
  // Hidden (to the tray, say) while maximised or full screen: what it covered when it went,
  // else what it would cover on its monitor.
  if (hiddenScreenBounds_) return *hiddenScreenBounds_;
  if (Border() != platform::BorderStyle::kNone) return WorkAreaFor(Bounds());
  const platform::Rect b = Bounds();
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, b.left + b.width / 2, b.top + b.height / 2);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return b;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

void GtkTopLevelWindow::ShowImpl() {
  gtk_widget_realize(window_.get());
  ApplyWmHints();
  MatchOuterBounds();
  gtk_widget_show(window_.get());
}

void GtkTopLevelWindow::HideImpl() {
  hiddenScreenBounds_.reset();
  if (gtk_widget_get_mapped(window_.get()) && State() == platform::WindowState::kMaximized) {
    hiddenScreenBounds_ = ScreenBounds();
  }
  gtk_widget_hide(window_.get());
  // Sent now: a program that ends next may block before the main loop would send it.
  gdk_display_flush(gtk_widget_get_display(window_.get()));
}

int GtkTopLevelWindow::TitleBarHeight() const {
  if (!gtk_window_get_decorated(GTK_WINDOW(window_.get())) || !gtk_widget_get_visible(headerBar_)) return 0;
  int height = gtk_widget_get_allocated_height(headerBar_);
  if (height <= 1) gtk_widget_get_preferred_height(headerBar_, nullptr, &height);
  return height;
}

platform::Rect GtkTopLevelWindow::OuterBoundsWithoutPosition() {
  // The compositor does not tell where the window is: the left and top given stay. GTK's
  // size leaves out the drawn shadow and the title bar; the outer size has the title bar.
  int width = 0, height = 0;
  gtk_window_get_size(Widget(), &width, &height);
  const platform::Rect given = Bounds();
  const bool fullScreen = Border() == platform::BorderStyle::kNone && State() == platform::WindowState::kMaximized;
  return {given.left, given.top, width, height + (fullScreen ? 0 : TitleBarHeight())};
}

void GtkTopLevelWindow::MinimizeImpl() { gtk_window_iconify(Widget()); }

void GtkTopLevelWindow::PresentImpl() {
  GtkWindow* w = Widget();
  gtk_window_deiconify(w);
  GdkWindow* gdkWindow = gtk_widget_get_window(window_.get());
  const guint32 time = gdkWindow && IsX11Display(gdk_window_get_display(gdkWindow)) ? gdk_x11_get_server_time(gdkWindow)
                                                                                    : GDK_CURRENT_TIME;
  gtk_window_present_with_time(w, time);
}

platform::Rect GtkTopLevelWindow::WorkAreaFor(const platform::Rect& bounds) {
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_point(display, bounds.left + bounds.width / 2, bounds.top + bounds.height / 2);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return {0, 0, bounds.width, bounds.height};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

}  // namespace vela::gtk
