// The what's-new window (TForm_WhatsNew) and the update's download window.
#include <algorithm>

#include "platform/gtk/GtkModalWindow.h"
#include "platform/gtk/GtkSideWindows.h"

namespace vela::gtk {
namespace {

// Client areas at 192 dpi.
constexpr int kWhatsNewWidth = 920;
constexpr int kWhatsNewHeight = 726;
constexpr int kDownloadWidth = 760;
constexpr int kDownloadHeight = 170;
constexpr int kMargin = 12;
// The download window asks for the state this often.
constexpr unsigned kPollMilliseconds = 100;

GtkWidget* VersionRow(const platform::AboutRow& row, const char* valueName) {
  GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* caption = NamedLabel(row.caption, "vela-whatsnew-green");
  GtkWidget* value = NamedLabel(row.value, valueName);
  gtk_label_set_selectable(GTK_LABEL(value), TRUE);
  gtk_box_pack_start(GTK_BOX(line), caption, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(line), value, FALSE, FALSE, 0);
  return line;
}

}  // namespace

void ShowWhatsNewWindow(const platform::WhatsNewRequest& request, platform::TopLevelWindow* owner,
                        const std::string& style) {
  // Closing by any means (the button, Enter, Escape) leads to the update.
  ModalWindow modal(request.caption, kWhatsNewWidth, kWhatsNewHeight, owner, style, ModalWindow::Closing::kByEscape);
  GtkBox* box = modal.Box();
  gtk_container_set_border_width(GTK_CONTAINER(box), kMargin);
  gtk_box_set_spacing(box, 6);

  // Current and new version at the left, the update picture at the top right.
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  for (size_t i = 0; i < request.rows.size(); ++i)
    gtk_box_pack_start(GTK_BOX(rows),
                       VersionRow(request.rows[i], i == 0 ? "vela-whatsnew-grey" : "vela-whatsnew-green"), FALSE, FALSE,
                       0);
  gtk_box_pack_start(GTK_BOX(top), rows, TRUE, TRUE, 0);
  GtkWidget* picture = gtk_image_new_from_icon_name("software-update-available", GTK_ICON_SIZE_DIALOG);
  gtk_box_pack_end(GTK_BOX(top), picture, FALSE, FALSE, 0);
  gtk_box_pack_start(box, top, FALSE, FALSE, 0);

  GtkWidget* textCaption = NamedLabel(request.textCaption, "vela-whatsnew-green");
  gtk_widget_set_halign(textCaption, GTK_ALIGN_START);
  gtk_box_pack_start(box, textCaption, FALSE, FALSE, 0);

  // The read-only, cream-coloured text with a vertical scroll bar.
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);  // a bar always shown
  GtkWidget* memo = gtk_text_view_new();
  gtk_widget_set_name(memo, "vela-whatsnew-memo");
  gtk_text_view_set_editable(GTK_TEXT_VIEW(memo), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(memo), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(memo), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(memo), 4);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(memo)), request.text.c_str(), -1);
  gtk_container_add(GTK_CONTAINER(scroller), memo);
  gtk_box_pack_start(box, scroller, TRUE, TRUE, 0);

  GtkWidget* note = NamedLabel(request.note, "vela-whatsnew-note");
  gtk_label_set_line_wrap(GTK_LABEL(note), TRUE);
  gtk_label_set_justify(GTK_LABEL(note), GTK_JUSTIFY_CENTER);
  gtk_box_pack_start(box, note, FALSE, FALSE, 0);

  GtkWidget* start = CloseButton(request.closeButton, modal);
  gtk_widget_set_halign(start, GTK_ALIGN_CENTER);
  gtk_box_pack_start(box, start, FALSE, FALSE, 0);
  gtk_widget_set_can_default(start, TRUE);
  gtk_window_set_default(GTK_WINDOW(modal.Window()), start);
  gtk_widget_grab_focus(start);
  modal.Run();
}

void ShowDownloadWindow(const platform::DownloadProgressRequest& request, platform::TopLevelWindow* owner,
                        const std::string& style) {
  // The user may close it (its button, Escape, the window manager's close): that cancels the
  // download, and the program runs on.
  ModalWindow modal(request.caption, kDownloadWidth, kDownloadHeight, owner, style, ModalWindow::Closing::kByEscape);
  GtkWidget* window = modal.Window();
  gtk_window_set_deletable(GTK_WINDOW(window), TRUE);
  // After the frame's own realize handler, which allows only moving: closing is allowed too.
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     GdkWindow* gdkWindow = gtk_widget_get_window(w);
                     gdk_window_set_decorations(
                         gdkWindow, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
                     gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
                   }),
                   nullptr);
  GtkBox* box = modal.Box();
  gtk_container_set_border_width(GTK_CONTAINER(box), kMargin);
  gtk_box_set_spacing(box, 8);
  GtkWidget* bar = gtk_progress_bar_new();
  GtkWidget* text = gtk_label_new("");
  gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
  gtk_box_pack_start(box, text, FALSE, FALSE, 0);
  if (!request.cancelButton.empty()) {
    GtkWidget* cancel = CloseButton(request.cancelButton, modal);
    gtk_widget_set_halign(cancel, GTK_ALIGN_CENTER);
    gtk_box_pack_end(box, cancel, FALSE, FALSE, 0);
  }

  struct Poll {
    const platform::DownloadProgressRequest* request;
    ModalWindow* modal;
    GtkWidget* bar;
    GtkWidget* text;
    bool finished = false;
    bool Tick() {
      const platform::DownloadProgressRequest::State state = request->poll();
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::clamp(state.fraction, 0.0, 1.0));
      gtk_label_set_text(GTK_LABEL(text), state.text.c_str());
      finished = state.finished;
      if (state.finished) modal->Close();
      return !state.finished;
    }
  } poll{&request, &modal, bar, text};
  if (!request.poll || !poll.Tick()) return;
  const guint timer = g_timeout_add(
      kPollMilliseconds, +[](gpointer p) -> gboolean { return static_cast<Poll*>(p)->Tick(); }, &poll);
  modal.Run();
  // The timer ends itself once the download has finished; when the window closed for another
  // reason (the user closed it, the program is closing) it is still there.
  if (GSource* source = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(source);
  if (!poll.finished && request.cancel) request.cancel();
}

}  // namespace vela::gtk
