/*
 * Shows a tray icon over D-Bus as an object whose properties hosts read, with its menu served by a
 * dbusmenu server. UpdateImpl carries the base class's state to the bus: it rebuilds the menu if
 * its description changed, then exports, withdraws or refreshes the item. Showing runs in a fixed
 * order: register the object, own the name, tell the watcher. Clicks and menu choices travel back
 * through OnMethodCall and the menu items' signal to the base class.
 */
#include "platform/gtk/GtkStatusNotifierItem.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkTrayIcon.h"

namespace vela::gtk {

namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
// Used both for the menu server and as the value of the Menu property, so hosts look where the
// menu is served.
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// Sizes of the icon offered to hosts, which pick the one that fits their panel.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

// GDBus checks incoming calls against this description, so the handlers see only the names listed
// here. Each value OnGetProperty returns must have the type declared here.
constexpr char kIntrospection[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// An empty array has no child to take its type from, so the element type is given.
GVariant* EmptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The icon in the item's pixel format: ARGB32 in network byte order, one entry per size.
GVariant* PixmapsOf(const std::vector<uint8_t>& png) {
  if (png.empty()) return EmptyPixmaps();
  GObjectPtr<GdkPixbufLoader> loader = GObjectPtr<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // The loader has to be closed even after a failed write, so the close comes first in the
  // condition.
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !written) return EmptyPixmaps();
  // The loader owns this picture and has to stay alive through the loop.
  GdkPixbuf* source = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!source) return EmptyPixmaps();
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (int size : kIconSizes) {
    GObjectPtr<GdkPixbuf> scaled =
        GObjectPtr<GdkPixbuf>::Adopt(gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR));
    if (!scaled) continue;
    // Gives each picture four channels, which the x * 4 below relies on; alpha that is already
    // there is kept.
    GObjectPtr<GdkPixbuf> rgba = GObjectPtr<GdkPixbuf>::Adopt(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
    // Source rows may be padded, so they are addressed by stride, while the target is packed. At
    // size 16, the pixel x=3, y=2 goes to byte (2 * 16 + 3) * 4 = 140.
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    std::vector<uint8_t> argb(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const guint8* p = pixels + y * stride + x * 4;
        uint8_t* q = &argb[(static_cast<size_t>(y) * size + x) * 4];
        // RGBA becomes ARGB: 10, 20, 30, 255 is stored as 255, 10, 20, 30. Writing single bytes
        // gives the same order on any processor.
        q[0] = p[3];
        q[1] = p[0];
        q[2] = p[1];
        q[3] = p[2];
      }
    }
    // Copies the bytes, so `argb` may go at the end of the round. The builder takes over the new
    // variant.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&builder);
}

// dbusmenu labels take "_" as the mnemonic mark; a literal one is doubled.
std::string MenuLabel(const std::string& label) {
  // "my_file" becomes "my__file".
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Callbacks of GLib and dbusmenu hold a plain pointer to this object. The destructor therefore
// ends the watch, the export and the signal handlers before the members go.
class StatusNotifierItem : public platform::TrayIcon {
 public:
  // The process id and a running number keep the names apart: the first item of process 4711 is
  // "org.kde.StatusNotifierItem-4711-1".
  explicit StatusNotifierItem(GDBusConnection* bus)
      : bus_(GObjectPtr<GDBusConnection>::Retain(bus)),
        busName_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial_)) {
    g_autoptr(GError) error = nullptr;
    // If parsing fails this stays null, and Export then does nothing.
    nodeInfo_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    menuServer_ = GObjectPtr<DbusmenuServer>::Adopt(dbusmenu_server_new(kMenuPath));
    // A watcher that starts (again) later must learn about a visible item.
    watcherWatch_ = g_bus_watch_name_on_connection(
        bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<StatusNotifierItem*>(self)->RegisterWithWatcher();
        },
        nullptr, this, nullptr);
  }

  ~StatusNotifierItem() override {
    g_bus_unwatch_name(watcherWatch_);
    Unexport();
    if (root_) g_signal_handlers_disconnect_by_data(root_.get(), this);
    // Menu items are reference-counted and can outlive this object if the server still holds them,
    // so their handlers must go now.
    for (auto& item : items_) g_signal_handlers_disconnect_by_data(item.get(), this);
    if (nodeInfo_) g_dbus_node_info_unref(nodeInfo_);
  }

  const char* BackendName() const override { return "StatusNotifierItem"; }
  bool HostPresent() override { return StatusNotifierWatcherRuns(); }

 protected:
  void UpdateImpl() override {
    const std::string menuShape = platform::DescribeMenu(GetMenu());
    // The test on root_ makes the first update build a tree whatever the description says.
    if (menuShape != menuShape_ || !root_) {
      menuShape_ = menuShape;
      RebuildMenu();
    }
    // objectId_ doubles as the mark of an exported item. After a failed export it is still 0, so
    // the next update tries again. The menu is already up to date at this point.
    if (Visible() && !objectId_) {
      Export();
    } else if (!Visible() && objectId_) {
      Unexport();
    } else if (objectId_) {
      // These signals carry no values; they tell hosts to read the properties again.
      Emit("NewIcon");
      Emit("NewToolTip");
      Emit("NewTitle");
    }
  }

 private:
  void RebuildMenu() {
    // The old items lose their handlers before the list lets go of them, so a late activation
    // cannot come from a replaced menu.
    for (auto& item : items_) g_signal_handlers_disconnect_by_data(item.get(), this);
    items_.clear();
    GObjectPtr<DbusmenuMenuitem> root = GObjectPtr<DbusmenuMenuitem>::Adopt(dbusmenu_menuitem_new());
    AddItems(root.get(), GetMenu().Items());
    // The server gets the tree only when it is complete.
    dbusmenu_server_set_root(menuServer_.get(), root.get());
    root_ = std::move(root);
  }

  // Works depth first: a submenu is filled before it is attached to its parent. items_ keeps the
  // items of all levels in one flat list, so that their handlers can be disconnected without
  // walking the tree.
  void AddItems(DbusmenuMenuitem* parent, const std::vector<platform::MenuItem>& items) {
    for (const platform::MenuItem& item : items) {
      GObjectPtr<DbusmenuMenuitem> mi = GObjectPtr<DbusmenuMenuitem>::Adopt(dbusmenu_menuitem_new());
      if (const auto* action = std::get_if<platform::MenuAction>(&item.value)) {
        dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_LABEL, MenuLabel(action->label).c_str());
        dbusmenu_menuitem_property_set_bool(mi.get(), DBUSMENU_MENUITEM_PROP_ENABLED, action->enabled);
        if (!action->icon.empty()) {
          dbusmenu_menuitem_property_set_byte_array(mi.get(), DBUSMENU_MENUITEM_PROP_ICON_DATA, action->icon.data(),
                                                    action->icon.size());
        }
        // The id is stored in the pointer value itself, so there is nothing to free.
        g_object_set_data(G_OBJECT(mi.get()), "vela-action-id", GINT_TO_POINTER(action->id));
        g_signal_connect(mi.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* activated, guint, gpointer self) {
                           const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(activated), "vela-action-id"));
                           static_cast<StatusNotifierItem*>(self)->NoteMenuAction(id);
                         }),
                         this);
      } else if (std::holds_alternative<platform::MenuSeparator>(item.value)) {
        dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else if (const auto* sub = std::get_if<platform::Submenu>(&item.value)) {
        dbusmenu_menuitem_property_set(mi.get(), DBUSMENU_MENUITEM_PROP_LABEL, MenuLabel(sub->label).c_str());
        AddItems(mi.get(), sub->items);
      } else {
        // Leaves before the append, so the unused item is released here.
        continue;  // browser stock items mean nothing here
      }
      dbusmenu_menuitem_child_append(parent, mi.get());
      items_.push_back(std::move(mi));
    }
  }

  void Export() {
    static const GDBusInterfaceVTable vtable = {
        &StatusNotifierItem::OnMethodCall, &StatusNotifierItem::OnGetProperty, nullptr, {}};
    if (!nodeInfo_) return;
    g_autoptr(GError) error = nullptr;
    // The object is registered before the name is requested, so whoever sees the name finds the
    // item behind it.
    objectId_ = g_dbus_connection_register_object(bus_.get(), kItemPath, nodeInfo_->interfaces[0], &vtable, this,
                                                  nullptr, &error);
    if (!objectId_) return;
    nameId_ = g_bus_own_name_on_connection(
        bus_.get(), busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<StatusNotifierItem*>(data);
          // Runs later, from the main loop, once the bus has granted the name.
          self->nameOwned_ = true;
          self->RegisterWithWatcher();
        },
        nullptr, this, nullptr);
  }

  // May be called with nothing exported, since ids of 0 are skipped. Clearing the fields lets
  // Export start afresh and keeps RegisterWithWatcher quiet while the item is hidden.
  void Unexport() {
    if (nameId_) g_bus_unown_name(nameId_);
    if (objectId_) g_dbus_connection_unregister_object(bus_.get(), objectId_);
    nameId_ = 0;
    objectId_ = 0;
    nameOwned_ = false;
  }

  // Tells the watcher about the item once it is on the bus under its name.
  void RegisterWithWatcher() {
    // Called both when the name is acquired and when a watcher appears, in either order. If the
    // watcher comes first, this returns and the name callback registers the item later.
    if (!objectId_ || !nameOwned_) return;
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  // Sends no parameters, so it suits only signals declared without arguments, which NewStatus is
  // not. UpdateImpl calls it only while the item is exported.
  void Emit(const char* signal) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  static void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                           GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Each method gets the same empty reply, sent before the click is passed on so that the host
    // does not wait for what the click sets off.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A click. The context-menu request is served by the exported menu; a secondary click
    // (middle button) and the scroll wheel have no action.
    if (g_strcmp0(method, "Activate") == 0) self->NoteClick();
  }

  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    // Hosts remember an item's placement by its Id: the program's name, the same every run.
    if (p == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "Vela_Run");
    if (p == "Title") return g_variant_new_string(self->ToolTip().c_str());
    if (p == "Status") return g_variant_new_string(self->Visible() ? "Active" : "Passive");
    if (p == "WindowId") return g_variant_new_int32(0);
    // Decoded and scaled anew at each read, so it follows the current icon.
    if (p == "IconPixmap") return PixmapsOf(self->Icon());
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return EmptyPixmaps();
    if (p == "ToolTip") {
      // The fields are icon name, pictures, title and text; the tool tip goes into the title.
      return g_variant_new("(s@a(iiay)ss)", "", EmptyPixmaps(), self->ToolTip().c_str(), "");
    }
    // Tells hosts that a click is to arrive as Activate instead of opening the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon names, the movie and the theme path
  }

  // Shared by all items of the process and only counted up, so no name is used twice.
  static inline int serial_ = 0;
  GObjectPtr<GDBusConnection> bus_;
  std::string busName_;
  GDBusNodeInfo* nodeInfo_ = nullptr;
  GObjectPtr<DbusmenuServer> menuServer_;
  GObjectPtr<DbusmenuMenuitem> root_;
  std::vector<GObjectPtr<DbusmenuMenuitem>> items_;
  std::string menuShape_;
  guint watcherWatch_ = 0;
  // For this and the name id, 0 means none.
  guint objectId_ = 0;
  guint nameId_ = 0;
  bool nameOwned_ = false;
};

}  // namespace

// Without a bus there is no item, and the caller gets null. Otherwise the item retains its own
// reference to the connection.
std::unique_ptr<platform::TrayIcon> CreateStatusNotifierItem(GDBusConnection* bus) {
  if (!bus) return nullptr;
  return std::make_unique<StatusNotifierItem>(bus);
}

}  // namespace vela::gtk
