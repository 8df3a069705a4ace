// Engine workaround: WebKitGTK (2.40 and later, GTK 3) builds its context menu from a menu
// model that carries no icons for the program's items, whatever action type they are made
// of. Once the engine has shown the menu (a GtkMenu attached to the view), the icons are put
// on its items of the same labels. Items that already show an icon are left alone.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace vela::gtk {

struct MenuItemIcon {
  std::string label;
  std::vector<uint8_t> png;
};

class ContextMenuIcons {
 public:
  explicit ContextMenuIcons(GtkWidget* view) : view_(view) {}
  ~ContextMenuIcons() { Cancel(); }
  ContextMenuIcons(const ContextMenuIcons&) = delete;
  ContextMenuIcons& operator=(const ContextMenuIcons&) = delete;

  // Puts `icons` on the menu the engine is about to show, as soon as it shows.
  void ApplySoon(std::vector<MenuItemIcon> icons);
  void Cancel();

 private:
  static gboolean OnIdle(gpointer self);
  void Apply();

  GtkWidget* view_;
  std::vector<MenuItemIcon> icons_;
  guint idle_ = 0;
};

}  // namespace vela::gtk
