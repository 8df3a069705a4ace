/*
 * Builds a GtkMenu from the menu model by walking its items in order. Fill calls itself for
 * submenus, so the same callback and data reach actions at every depth. Each action item carries
 * its id as object data, which MenuItemActionId reads back when the callback gets the item.
 */
#include "platform/gtk/GtkMenuRender.h"

#include "platform/gtk/GObjectPtr.h"

namespace vela::gtk {

namespace {

constexpr char kActionIdKey[] = "vela-action-id";
constexpr int kMenuIconSize = 16;

GtkWidget* IconImage(const std::vector<uint8_t>& png) {
  if (png.empty()) return nullptr;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  // The size must be set before any bytes are written, since the loader applies it while decoding.
  gdk_pixbuf_loader_set_size(loader, kMenuIconSize, kMenuIconSize);
  const bool loaded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // Close comes first in the test so that it runs even after a failed write: a loader has to be
  // closed before its last reference goes.
  if (!gdk_pixbuf_loader_close(loader, nullptr) || !loaded) return nullptr;
  // The loader owns this pixbuf; the image takes its own reference before the loader is released
  // on return.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  return pixbuf ? gtk_image_new_from_pixbuf(pixbuf) : nullptr;
}

GtkWidget* ActionItem(const platform::MenuAction& action) {
  GtkWidget* image = IconImage(action.icon);
  if (!image) return gtk_menu_item_new_with_label(action.label.c_str());
  // GtkImageMenuItem is deprecated; a box with the icon and the label is its replacement.
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_add(GTK_CONTAINER(box), image);
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new(action.label.c_str()));
  // Fill shows only the item itself, so the box, icon and label have to be shown here.
  gtk_widget_show_all(box);
  gtk_container_add(GTK_CONTAINER(item), box);
  return item;
}

void Fill(GtkMenuShell* shell, const std::vector<platform::MenuItem>& items, GCallback onActivate, gpointer data) {
  bool separatorPending = false;
  bool anyItem = false;
  for (const platform::MenuItem& entry : items) {
    GtkWidget* item = nullptr;
    if (std::holds_alternative<platform::MenuSeparator>(entry.value)) {
      // A separator is only noted here and added before the next real item. The sequence
      // separator, A, separator, separator, B, separator therefore renders as A, separator, B,
      // with the trailing one dropped too.
      separatorPending = anyItem;
      continue;
    }
    if (const auto* action = std::get_if<platform::MenuAction>(&entry.value)) {
      item = ActionItem(*action);
      gtk_widget_set_sensitive(item, action->enabled);
      g_object_set_data(G_OBJECT(item), kActionIdKey, GINT_TO_POINTER(action->id));
      g_signal_connect(item, "activate", onActivate, data);
    } else if (const auto* sub = std::get_if<platform::Submenu>(&entry.value)) {
      item = gtk_menu_item_new_with_label(sub->label.c_str());
      GtkWidget* submenu = gtk_menu_new();
      // The nested call has its own separator state, so a submenu never starts with a separator
      // either.
      Fill(GTK_MENU_SHELL(submenu), sub->items, onActivate, data);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else {
      continue;  // a stock item
    }
    if (separatorPending) {
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_widget_show(separator);
      gtk_menu_shell_append(shell, separator);
      separatorPending = false;
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
    anyItem = true;
  }
}

}  // namespace

// Gives 0 for an item without the data, such as one that opens a submenu.
int MenuItemActionId(GtkMenuItem* item) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kActionIdKey)); }

GtkWidget* RenderMenu(const platform::Menu& menu, GCallback onActivate, gpointer data) {
  GtkWidget* widget = gtk_menu_new();
  Fill(GTK_MENU_SHELL(widget), menu.Items(), onActivate, data);
  return widget;
}

}  // namespace vela::gtk
