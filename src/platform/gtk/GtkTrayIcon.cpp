#include "platform/gtk/GtkTrayIcon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkMenuRender.h"
#include "platform/gtk/GtkStatusNotifierItem.h"

namespace vela::gtk {

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// The icon embedded into an XEmbed system-tray panel (GtkStatusIcon, which GTK keeps for
// exactly this protocol). A left click is "activate", a right click opens the menu.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
class XEmbedTrayIcon : public platform::TrayIcon {
 public:
  XEmbedTrayIcon() : icon_(GObjectPtr<GtkStatusIcon>::Adopt(gtk_status_icon_new())) {
    gtk_status_icon_set_visible(icon_.get(), FALSE);
    g_signal_connect(
        icon_.get(), "activate",
        G_CALLBACK(+[](GtkStatusIcon*, gpointer self) { static_cast<XEmbedTrayIcon*>(self)->NoteClick(); }), this);
    g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                       static_cast<XEmbedTrayIcon*>(self)->PopUp();
                     }),
                     this);
  }
  ~XEmbedTrayIcon() override {
    g_signal_handlers_disconnect_by_data(icon_.get(), this);
    DropMenu();
    gtk_status_icon_set_visible(icon_.get(), FALSE);
  }

  const char* BackendName() const override { return "XEmbed"; }

 protected:
  void UpdateImpl() override {
    if (Icon() != shownIcon_) {
      shownIcon_ = Icon();
      GObjectPtr<GdkPixbufLoader> loader = GObjectPtr<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new());
      const bool written = gdk_pixbuf_loader_write(loader.get(), shownIcon_.data(), shownIcon_.size(), nullptr);
      if (gdk_pixbuf_loader_close(loader.get(), nullptr) && written) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
          gtk_status_icon_set_from_pixbuf(icon_.get(), pixbuf);
      }
    }
    if (shownIcon_.empty()) gtk_status_icon_set_from_icon_name(icon_.get(), "application-x-executable");
    gtk_status_icon_set_tooltip_text(icon_.get(), ToolTip().c_str());
    gtk_status_icon_set_title(icon_.get(), ToolTip().c_str());
    gtk_status_icon_set_visible(icon_.get(), Visible());
  }

 private:
  void PopUp() {
    DropMenu();
    menu_ = GObjectPtr<GtkWidget>::Adopt(RenderMenu(GetMenu(), G_CALLBACK(&XEmbedTrayIcon::OnActivate), this));
    gtk_widget_show_all(menu_.get());
    gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), gtk_get_current_event());
  }

  void DropMenu() {
    if (!menu_) return;
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(menu_.get()));
    for (GList* l = children; l; l = l->next) g_signal_handlers_disconnect_by_data(l->data, this);
    gtk_widget_destroy(menu_.get());
    menu_.reset();
  }

  static void OnActivate(GtkMenuItem* item, gpointer self) {
    static_cast<XEmbedTrayIcon*>(self)->NoteMenuAction(MenuItemActionId(item));
  }

  GObjectPtr<GtkStatusIcon> icon_;
  GObjectPtr<GtkWidget> menu_;
  std::vector<uint8_t> shownIcon_;
};
G_GNUC_END_IGNORE_DEPRECATIONS

// The session bus, without starting one: no address and no bus socket in the runtime folder
// means there is none (a session bus would otherwise be launched just for this question).
GDBusConnection* SessionBusIfAny() {
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address || g_str_has_prefix(address, "autolaunch:")) return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

}  // namespace

bool StatusNotifierWatcherRuns() {
  g_autoptr(GDBusConnection) bus = SessionBusIfAny();
  if (!bus) return false;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned;
}

std::unique_ptr<platform::TrayIcon> CreateTrayIcon() {
  if (StatusNotifierWatcherRuns()) {
    g_autoptr(GDBusConnection) bus = SessionBusIfAny();
    if (std::unique_ptr<platform::TrayIcon> item = CreateStatusNotifierItem(bus)) return item;
  }
  return std::make_unique<XEmbedTrayIcon>();
}

}  // namespace vela::gtk
