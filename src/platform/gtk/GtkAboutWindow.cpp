// The about window (TForm_About): the program's icon beside a white panel of four rows,
// one button below, no close box.
#include "platform/gtk/GtkModalWindow.h"
#include "platform/gtk/GtkSideWindows.h"

namespace vela::gtk {
namespace {

// Sizes at 192 dpi.
constexpr int kWidth = 966;
// Width and height go to ModalWindow as they stand, while the sizes below pass through At192Dpi
// where they are used.
constexpr int kHeight = 602;
constexpr int kIconSize = 140;
// Icon, gap and panel take 140 + 40 + 640 = 820 of the 966 units of width, so centring leaves
// about 73 on each side, less the frame's border.
constexpr int kPanelWidth = 640;
constexpr int kPanelHeight = 302;

}  // namespace

// Builds the widget tree first and calls Run last, so the window is complete when its modal loop
// starts. New widgets carry floating references that their containers take over, so nothing here
// frees them.
void ShowAboutWindow(const platform::AboutRequest& request, platform::TopLevelWindow* owner, const std::string& style) {
  ModalWindow modal(request.caption, kWidth, kHeight, owner, style, ModalWindow::Closing::kByEscape);
  GtkBox* box = modal.Box();
  gtk_box_set_spacing(box, 0);

  GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, At192Dpi(40));
  gtk_widget_set_valign(middle, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(middle, GTK_ALIGN_CENTER);
  // Claims the spare height, within which the centre alignment then holds the content at its
  // natural size.
  gtk_widget_set_vexpand(middle, TRUE);

  GObjectPtr<GdkPixbuf> icon = PixbufFromBytes(request.icon);
  GtkWidget* image = ScaledImage(icon.get(), At192Dpi(kIconSize), At192Dpi(kIconSize), modal.Window());
  gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(middle), image, FALSE, FALSE, 0);

  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, At192Dpi(30));
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
  GtkWidget* panel = gtk_event_box_new();  // a window of its own, for the white background
  gtk_widget_set_name(panel, "vela-about-panel");
  // A size request is a minimum: taller rows would enlarge the panel, not be cut off.
  gtk_widget_set_size_request(panel, At192Dpi(kPanelWidth), At192Dpi(kPanelHeight));
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), At192Dpi(24));
  gtk_grid_set_column_spacing(GTK_GRID(grid), 4);
  gtk_widget_set_valign(grid, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(grid, At192Dpi(40));
  gtk_widget_set_margin_end(grid, At192Dpi(20));
  // The index doubles as the grid row, so rows appear in request order and an empty list leaves a
  // blank panel.
  for (size_t i = 0; i < request.rows.size(); ++i) {
    GtkWidget* caption = NamedLabel(request.rows[i].caption, "vela-about-caption");
    GtkWidget* value = NamedLabel(request.rows[i].value, "vela-about-value");
    gtk_widget_set_halign(caption, GTK_ALIGN_START);
    gtk_widget_set_halign(value, GTK_ALIGN_START);
    gtk_label_set_selectable(GTK_LABEL(value), TRUE);
    // Lets the label shrink below its text's width, ending in an ellipsis when room runs out.
    gtk_label_set_ellipsize(GTK_LABEL(value), PANGO_ELLIPSIZE_END);
    gtk_grid_attach(GTK_GRID(grid), caption, 0, static_cast<int>(i), 1, 1);
    gtk_grid_attach(GTK_GRID(grid), value, 1, static_cast<int>(i), 1, 1);
  }
  gtk_container_add(GTK_CONTAINER(panel), grid);
  gtk_container_add(GTK_CONTAINER(frame), panel);
  gtk_box_pack_start(GTK_BOX(right), frame, FALSE, FALSE, 0);

  GtkWidget* close = CloseButton(request.closeButton, modal);
  gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
  // -1 keeps the button's natural height.
  gtk_widget_set_size_request(close, At192Dpi(200), -1);
  gtk_box_pack_start(GTK_BOX(right), close, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(middle), right, FALSE, FALSE, 0);
  gtk_box_pack_start(box, middle, TRUE, TRUE, 0);

  // GTK requires this flag before a widget can become the window's default, the one Enter
  // activates.
  gtk_widget_set_can_default(close, TRUE);
  gtk_window_set_default(GTK_WINDOW(modal.Window()), close);
  // Without this, initial focus could land on a selectable value and highlight its text.
  gtk_widget_grab_focus(close);
  modal.Run();
}

}  // namespace vela::gtk
