#include "platform/gtk/GtkTabStrip.h"

#include <cstdio>

namespace vela::gtk {

namespace {
constexpr char kEventBoxKey[] = "vela-tab-event-box";
}

GtkTabStrip::GtkTabStrip(GtkBox* hostContent) : notebook_(GObjectPtr<GtkWidget>::Adopt(gtk_notebook_new())) {
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook_.get()), TRUE);
  gtk_widget_set_no_show_all(notebook_.get(), TRUE);
  gtk_box_pack_start(hostContent, notebook_.get(), TRUE, TRUE, 0);
  g_signal_connect(notebook_.get(), "switch-page", G_CALLBACK(&GtkTabStrip::OnSwitchPage), this);

  closeButton_ = GObjectPtr<GtkWidget>::Adopt(gtk_button_new());
  closeImage_ = gtk_image_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
  gtk_button_set_image(GTK_BUTTON(closeButton_.get()), closeImage_);
  gtk_button_set_relief(GTK_BUTTON(closeButton_.get()), GTK_RELIEF_NORMAL);  // not flat
  gtk_widget_set_focus_on_click(closeButton_.get(), FALSE);
  g_signal_connect(closeButton_.get(), "clicked", G_CALLBACK(&GtkTabStrip::OnCloseClicked), this);
}

GtkTabStrip::~GtkTabStrip() {
  g_signal_handlers_disconnect_by_data(notebook_.get(), this);
  g_signal_handlers_disconnect_by_data(closeButton_.get(), this);
  if (GtkWidget* parent = gtk_widget_get_parent(closeButton_.get())) {
    gtk_container_remove(GTK_CONTAINER(parent), closeButton_.get());
  }
  for (auto& page : pages_)
    g_signal_handlers_disconnect_by_data(g_object_get_data(G_OBJECT(page->tabBox_), kEventBoxKey), this);
  gtk_widget_destroy(notebook_.get());
  gtk_widget_destroy(closeButton_.get());
}

platform::ViewHost& GtkTabStrip::AddTabImpl() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_show(box);
  // The tab's label area: an event box (for double clicks) around the caption and the place
  // of the close button.
  GtkWidget* events = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(events), FALSE);
  GtkWidget* tabBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  GtkWidget* label = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(tabBox), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(events), tabBox);
  gtk_widget_show_all(events);
  g_object_set_data(G_OBJECT(tabBox), kEventBoxKey, events);
  g_signal_connect(events, "button-press-event", G_CALLBACK(&GtkTabStrip::OnTabButtonPress), this);
  switching_ = true;
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook_.get()), box, events);
  switching_ = false;
  pages_.push_back(std::make_unique<Page>(box, tabBox, label));
  return *pages_.back();
}

void GtkTabStrip::RemoveTabImpl(int index) {
  Page& page = *pages_[index];
  if (gtk_widget_get_parent(closeButton_.get()) == page.tabBox_) {
    gtk_container_remove(GTK_CONTAINER(page.tabBox_), closeButton_.get());
  }
  g_signal_handlers_disconnect_by_data(g_object_get_data(G_OBJECT(page.tabBox_), kEventBoxKey), this);
  switching_ = true;
  gtk_notebook_remove_page(GTK_NOTEBOOK(notebook_.get()), index);
  switching_ = false;
  pages_.erase(pages_.begin() + index);
}

void GtkTabStrip::SetActiveImpl(int index) {
  switching_ = true;
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_.get()), index);
  switching_ = false;
}

void GtkTabStrip::SetCaptionImpl(int index, const std::string& caption) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  pages_[index]->caption = caption;
  ShowCaption(*pages_[index]);
}

void GtkTabStrip::SetCaptionColourImpl(int index, std::optional<platform::Rgb> colour) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  pages_[index]->colour = colour;
  ShowCaption(*pages_[index]);
}

void GtkTabStrip::ShowCaption(Page& page) {
  // The caption is drawn as it is, blanks included; only its colour is the program's.
  if (!page.colour) {
    gtk_label_set_text(GTK_LABEL(page.label_), page.caption.c_str());
    return;
  }
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", page.colour->r, page.colour->g, page.colour->b);
  g_autofree char* markup = g_markup_printf_escaped("<span foreground=\"%s\">%s</span>", colour, page.caption.c_str());
  gtk_label_set_markup(GTK_LABEL(page.label_), markup);
}

void GtkTabStrip::SetCloseButtonImpl(const platform::CloseButtonLook& look) {
  GtkWidget* button = closeButton_.get();
  GtkWidget* target =
      look.tabIndex >= 0 && look.tabIndex < static_cast<int>(pages_.size()) ? pages_[look.tabIndex]->tabBox_ : nullptr;
  GtkWidget* parent = gtk_widget_get_parent(button);
  if (parent != target) {
    if (parent) gtk_container_remove(GTK_CONTAINER(parent), button);
    if (target) gtk_box_pack_end(GTK_BOX(target), button, FALSE, FALSE, 0);
  }
  gtk_widget_set_size_request(button, look.side, look.side);
  gtk_image_set_pixel_size(GTK_IMAGE(closeImage_), look.glyphSide);
  gtk_widget_set_tooltip_text(button, CloseButtonToolTip().c_str());
  // A button of a glyph only: its tool tip names it for assistive tools too.
  atk_object_set_name(gtk_widget_get_accessible(button), CloseButtonToolTip().c_str());
  gtk_widget_set_visible(button, look.visible && target);
}

void GtkTabStrip::SetVisibleImpl(bool visible) {
  gtk_widget_set_no_show_all(notebook_.get(), !visible);
  gtk_widget_set_visible(notebook_.get(), visible);
}

int GtkTabStrip::IndexOfTabWidget(GtkWidget* eventBox) const {
  for (size_t i = 0; i < pages_.size(); i++) {
    if (g_object_get_data(G_OBJECT(pages_[i]->tabBox_), kEventBoxKey) == eventBox) return static_cast<int>(i);
  }
  return -1;
}

void GtkTabStrip::OnSwitchPage(GtkNotebook*, GtkWidget*, guint index, gpointer self) {
  auto* strip = static_cast<GtkTabStrip*>(self);
  if (!strip->switching_) strip->NoteActiveChanged(static_cast<int>(index));
}

gboolean GtkTabStrip::OnTabButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self) {
  auto* strip = static_cast<GtkTabStrip*>(self);
  const platform::MouseButton button = event->button == GDK_BUTTON_PRIMARY     ? platform::MouseButton::kLeft
                                       : event->button == GDK_BUTTON_SECONDARY ? platform::MouseButton::kRight
                                                                               : platform::MouseButton::kMiddle;
  strip->NoteMouseDown(strip->IndexOfTabWidget(widget), button, event->type == GDK_2BUTTON_PRESS);
  return FALSE;  // a single click still chooses the tab
}

void GtkTabStrip::OnCloseClicked(GtkButton*, gpointer self) { static_cast<GtkTabStrip*>(self)->NoteCloseButton(); }

}  // namespace vela::gtk
