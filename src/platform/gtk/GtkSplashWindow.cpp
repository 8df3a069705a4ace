// The splash window (TForm_Preview_Splash): the picture stretched over the window, a strip
// with a running bar and two texts at the bottom, dragged by picture and strip, closed only
// by its own once-a-second tick.
#include "platform/gtk/GtkModalWindow.h"
#include "platform/gtk/GtkSideWindows.h"
#include "platform/gtk/X11.h"

namespace vela::gtk {
namespace {

// Sizes at 192 dpi.
constexpr int kWidth = 920;
constexpr int kHeight = 574;
constexpr int kStripHeight = 60;
constexpr int kTextMargin = 24;
constexpr unsigned kTickMilliseconds = 1000;
constexpr unsigned kPulseMilliseconds = 100;

// The picture stretched to the whole area, without keeping its aspect ratio.
gboolean DrawPicture(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* picture = static_cast<GdkPixbuf*>(data);
  if (!picture) return FALSE;
  const double w = gtk_widget_get_allocated_width(area);
  const double h = gtk_widget_get_allocated_height(area);
  cairo_scale(cr, w / gdk_pixbuf_get_width(picture), h / gdk_pixbuf_get_height(picture));
  gdk_cairo_set_source_pixbuf(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  return FALSE;
}

// A press on the picture or the strip moves the window with the mouse.
gboolean StartMove(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), static_cast<gint>(event->button),
                             static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

}  // namespace

void ShowSplashWindow(const platform::SplashRequest& request, const std::string& style) {
  ModalWindow modal(request.caption, kWidth, kHeight, nullptr, style, ModalWindow::Closing::kByProgramOnly);
  // Wayland windows draw their own title bar; the splash has none (on X11 the window
  // manager's frame shows the caption).
  if (!IsX11Display()) gtk_window_set_decorated(GTK_WINDOW(modal.Window()), FALSE);
  GtkBox* box = modal.Box();

  GObjectPtr<GdkPixbuf> picture = PixbufFromBytes(request.image);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(area, "draw", G_CALLBACK(DrawPicture), picture.get());
  g_signal_connect(area, "button-press-event", G_CALLBACK(StartMove), nullptr);
  gtk_box_pack_start(box, area, TRUE, TRUE, 0);

  GtkWidget* strip = gtk_event_box_new();
  gtk_widget_set_name(strip, "vela-splash-strip");
  gtk_widget_set_size_request(strip, -1, At192Dpi(kStripHeight));
  g_signal_connect(strip, "button-press-event", G_CALLBACK(StartMove), nullptr);
  GtkWidget* stripBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_widget_set_name(bar, "vela-splash-bar");
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar), 0.05);
  gtk_box_pack_start(GTK_BOX(stripBox), bar, FALSE, FALSE, 0);
  GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_margin_start(texts, At192Dpi(kTextMargin));
  gtk_widget_set_margin_end(texts, At192Dpi(kTextMargin));
  GtkWidget* detail = gtk_label_new(request.detail.c_str());
  GtkWidget* version = gtk_label_new(request.version.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(detail), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(texts), detail, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(texts), version, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(stripBox), texts, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(strip), stripBox);
  gtk_box_pack_end(box, strip, FALSE, FALSE, 0);

  struct Timers {
    const platform::SplashRequest* request;
    ModalWindow* modal;
    GtkWidget* bar;
  } timers{&request, &modal, bar};
  const guint pulse = g_timeout_add(
      kPulseMilliseconds,
      +[](gpointer p) -> gboolean {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<Timers*>(p)->bar));
        return G_SOURCE_CONTINUE;
      },
      &timers);
  const guint tick = g_timeout_add(
      kTickMilliseconds,
      +[](gpointer p) -> gboolean {
        auto* t = static_cast<Timers*>(p);
        if (!t->request->tick || !t->request->tick()) return G_SOURCE_CONTINUE;
        t->modal->Close();
        return G_SOURCE_REMOVE;
      },
      &timers);
  modal.Run();
  g_source_remove(pulse);
  if (GSource* source = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(source);
}

}  // namespace vela::gtk
