/*
 * Adds icons to an open context menu from an idle callback of the GLib main loop. ApplySoon stores
 * the icons and schedules one run, OnIdle applies them and drops the list, and Cancel withdraws a
 * run still pending.
 */
#include "platform/gtk/ContextMenuIcons.h"

namespace vela::gtk {

namespace {

constexpr int kMenuIconSize = 16;

bool HasProperty(GObject* object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// The icon at menu size; null when the bytes are no image.
GIcon* IconOf(const std::vector<uint8_t>& png) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, kMenuIconSize, kMenuIconSize);
  const bool loaded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // The loader has to be closed before its last reference goes, even after a failed write, so
  // close comes first in the condition.
  if (!gdk_pixbuf_loader_close(loader, nullptr) || !loaded) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // The pixbuf belongs to the loader, which is released on return; the added reference passes to
  // the caller.
  return pixbuf ? G_ICON(g_object_ref(pixbuf)) : nullptr;
}

}  // namespace

void ContextMenuIcons::ApplySoon(std::vector<MenuItemIcon> icons) {
  // Leaves at most one callback pending, and makes an empty list a plain cancel.
  Cancel();
  if (icons.empty()) return;
  icons_ = std::move(icons);
  idle_ = g_idle_add(&ContextMenuIcons::OnIdle, this);
}

void ContextMenuIcons::Cancel() {
  if (idle_) g_source_remove(idle_);
  idle_ = 0;
  icons_.clear();
}

gboolean ContextMenuIcons::OnIdle(gpointer self) {
  auto* icons = static_cast<ContextMenuIcons*>(self);
  // The source ends with this call, so its id must not stay behind for Cancel to remove again.
  icons->idle_ = 0;
  icons->Apply();
  icons->icons_.clear();
  return G_SOURCE_REMOVE;
}

void ContextMenuIcons::Apply() {
  for (GList* menu = gtk_menu_get_for_attach_widget(view_); menu; menu = menu->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(menu->data))) continue;
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(menu->data));
    for (GList* child = children; child; child = child->next) {
      GObject* item = G_OBJECT(child->data);
      if (!HasProperty(item, "text") || !HasProperty(item, "icon")) continue;
      g_autofree char* text = nullptr;
      g_autoptr(GIcon) current = nullptr;
      g_object_get(item, "text", &text, "icon", &current, nullptr);
      if (!text || current) continue;
      for (const MenuItemIcon& icon : icons_) {
        if (icon.label != text) continue;
        if (g_autoptr(GIcon) gicon = IconOf(icon.png)) g_object_set(item, "icon", gicon, nullptr);
        // The first entry with the label decides, even when its image cannot be decoded.
        break;
      }
    }
  }
}

}  // namespace vela::gtk
