#include "platform/gtk/GtkTrayIcon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkMenuRender.h"
#include "platform/gtk/GtkStatusNotifierItem.h"
#include "platform/gtk/X11.h"

namespace vela::gtk {

namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// A system-tray panel owns the manager selection of the X11 screen the icon would go to.
bool XEmbedTrayManagerRuns() {
  GdkDisplay* display = gdk_display_get_default();
  if (!IsX11Display(display)) return false;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
  return XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != None;
}

// Where the session offers no tray backend at all (a Wayland session without a session
// bus): the icon keeps its state and is shown nowhere.
class AbsentTrayIcon : public platform::TrayIcon {
 public:
  const char* BackendName() const override { return "none"; }
  bool HostPresent() override { return false; }

 protected:
  void UpdateImpl() override {}
};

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
  bool HostPresent() override { return XEmbedTrayManagerRuns(); }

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

}  // namespace

GDBusConnection* SessionBusIfAny() {
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address || g_str_has_prefix(address, "autolaunch:")) return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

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
  // XEmbed is an X11 protocol: on Wayland the item is the only kind, registered with a
  // watcher as soon as one runs, now or later.
  const bool x11 = IsX11Display();
  if (!x11 || StatusNotifierWatcherRuns()) {
    g_autoptr(GDBusConnection) bus = SessionBusIfAny();
    if (std::unique_ptr<platform::TrayIcon> item = CreateStatusNotifierItem(bus)) return item;
  }
  if (!x11) return std::make_unique<AbsentTrayIcon>();
  return std::make_unique<XEmbedTrayIcon>();
}

}  // namespace vela::gtk
