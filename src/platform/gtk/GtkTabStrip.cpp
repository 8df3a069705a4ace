/*
 * Turns tab requests into GtkNotebook calls and passes the user's own page switches to
 * NoteActiveChanged. Notebook page n and pages_[n] are the same tab, so both change together. GTK
 * emits "switch-page" during these calls too; switching_ is raised around them so that
 * OnSwitchPage ignores it.
 */
#include "platform/gtk/GtkTabStrip.h"

namespace vela::gtk {

GtkTabStrip::GtkTabStrip(GtkBox* hostContent) : notebook_(GObjectPtr<GtkWidget>::Adopt(gtk_notebook_new())) {
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook_.get()), TRUE);
  gtk_widget_set_no_show_all(notebook_.get(), TRUE);
  gtk_box_pack_start(hostContent, notebook_.get(), TRUE, TRUE, 0);
  g_signal_connect(notebook_.get(), "switch-page", G_CALLBACK(&GtkTabStrip::OnSwitchPage), this);
}

GtkTabStrip::~GtkTabStrip() {
  // Disconnected first: destroying the notebook removes its pages, which can emit "switch-page".
  g_signal_handlers_disconnect_by_data(notebook_.get(), this);
  gtk_widget_destroy(notebook_.get());
}

platform::ViewHost& GtkTabStrip::AddTabImpl() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // GtkNotebook will not switch to a page whose child is hidden.
  gtk_widget_show(box);
  GtkWidget* label = gtk_label_new("");
  // The first page appended becomes current at once, before pages_ holds it.
  switching_ = true;
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook_.get()), box, label);
  switching_ = false;
  // Held by pointer, so the returned reference survives growth of the vector.
  pages_.push_back(std::make_unique<Page>(box));
  return *pages_.back();
}

void GtkTabStrip::RemoveTabImpl(int index) {
  // Removing the current page makes the notebook select another.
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
  GtkWidget* page = gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook_.get()), index);
  // An index past the last page gives null and changes nothing.
  if (page) gtk_notebook_set_tab_label_text(GTK_NOTEBOOK(notebook_.get()), page, caption.c_str());
}

void GtkTabStrip::SetVisibleImpl(bool visible) {
  gtk_widget_set_no_show_all(notebook_.get(), !visible);
  gtk_widget_set_visible(notebook_.get(), visible);
}

void GtkTabStrip::OnSwitchPage(GtkNotebook*, GtkWidget*, guint index, gpointer self) {
  auto* strip = static_cast<GtkTabStrip*>(self);
  if (!strip->switching_) strip->NoteActiveChanged(static_cast<int>(index));
}

}  // namespace vela::gtk
