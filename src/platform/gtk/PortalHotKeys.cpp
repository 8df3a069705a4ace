#include "platform/gtk/PortalHotKeys.h"

#include <gdk/gdk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/ErrorHandler.h"
#include "platform/ShortcutTrigger.h"

namespace vela::gtk {

namespace {

constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
// The portal may be started on demand by the first call; a desktop that does not answer
// within this time has no usable portal.
constexpr int kPortalTimeoutMs = 5000;

std::string KeysymName(uint32_t keysym) {
  const char* name = gdk_keyval_name(keysym);
  return name ? name : "";
}

// The text of a string or object-path value, else empty.
std::string TextOf(GVariant* value) {
  if (!value) return {};
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value, nullptr);
  return {};
}

}  // namespace

PortalHotKeys::PortalHotKeys(GDBusConnection* bus, std::string applicationId)
    : bus_(GObjectPtr<GDBusConnection>::Retain(bus)),
      sessionToken_(platform::PortalSessionToken(applicationId)),
      cancellable_(GObjectPtr<GCancellable>::Adopt(g_cancellable_new())) {}

PortalHotKeys::~PortalHotKeys() {
  // No callback of the watch comes after this.
  if (ownerWatch_) g_bus_unwatch_name(ownerWatch_);
  g_cancellable_cancel(cancellable_.get());
  CloseSession();
}

uint16_t PortalHotKeys::AtomFor(const std::string& name) {
  auto found = ids_.find(name);
  if (found != ids_.end()) return found->second;
  const auto id = static_cast<uint16_t>(ids_.size() + 1);
  ids_.emplace(name, id);
  return id;
}

void PortalHotKeys::NoteFailure(const std::string& why) {
  if (failureNoted_) return;
  failureNoted_ = true;
  std::fprintf(stderr, "%s: no global hot key: %s\n", g_get_prgname() ? g_get_prgname() : "Vela_Run", why.c_str());
}

std::string PortalHotKeys::NextToken() {
  return "vela" + std::to_string(getpid()) + "_" + std::to_string(++tokenSerial_);
}

bool PortalHotKeys::Grab(uint32_t hotKey, uint16_t id) {
  if (!bus_) {
    NoteFailure("the session has no message bus for the desktop portal");
    return false;
  }
  if (portalOwner_.empty()) {
    // Reading the interface's version starts the portal where it is started on demand, and
    // fails where it does not offer global shortcuts.
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) version =
        g_dbus_connection_call_sync(bus_.get(), kPortalBusName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kGlobalShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, &error);
    if (!version) {
      NoteFailure(std::string("the desktop portal offers no global shortcuts (") + error->message + ")");
      return false;
    }
    g_autoptr(GVariant) owner =
        g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", g_variant_new("(s)", kPortalBusName), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, nullptr);
    const gchar* unique = nullptr;
    if (owner) g_variant_get(owner, "(&s)", &unique);
    if (!unique || !*unique) {
      NoteFailure("the desktop portal left the bus");
      return false;
    }
    portalOwner_ = unique;
    ++generation_;
  }
  if (!ownerWatch_) {
    // From here on the owner is followed: a portal that restarts gets a new unique name,
    // and the session of the old one is gone with it.
    ownerWatch_ = g_bus_watch_name_on_connection(
        bus_.get(), kPortalBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
          static_cast<PortalHotKeys*>(self)->PortalOwnerChanged(owner ? owner : "");
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<PortalHotKeys*>(self)->PortalOwnerChanged("");
        },
        this, nullptr);
  }
  const std::string trigger = platform::ShortcutTrigger(hotKey, &KeysymName);
  if (trigger.empty()) return false;  // no such key: refused as a grab of it would be
  entries_.push_back({hotKey, id, "hotkey-" + std::to_string(hotKey), trigger});
  if (portalOwner_.empty()) return true;  // bound when the portal comes back
  if (!sessionRequested_) {
    StartSession();
  } else if (!sessionPath_.empty()) {
    BindAll();
  }
  return true;
}

void PortalHotKeys::StartSession() {
  sessionRequested_ = true;
  // Presses only count from the portal itself, for this program's own session.
  activatedSubscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), portalOwner_.c_str(), kGlobalShortcutsInterface, "Activated", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotKeys::OnSignal, this, nullptr);
  const std::string token = NextToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(sessionToken_.c_str()));
  CallWithRequest("CreateSession", g_variant_new("(a{sv})", &options), token, &PortalHotKeys::OnSessionCreated);
}

void PortalHotKeys::PortalOwnerChanged(const std::string& owner) {
  if (owner == portalOwner_) return;  // the watch's first report, or a Grab saw it first
  DropSession();
  portalOwner_ = owner;
  ++generation_;
  if (owner.empty()) return;
  // A new portal process: its failures are told again, and the shortcuts bound anew.
  failureNoted_ = false;
  if (!entries_.empty()) StartSession();
}

void PortalHotKeys::DropSession() {
  for (const PendingRequest& request : requests_)
    g_dbus_connection_signal_unsubscribe(bus_.get(), request.subscription);
  requests_.clear();
  if (activatedSubscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), activatedSubscription_);
  activatedSubscription_ = 0;
  sessionPath_.clear();
  sessionRequested_ = false;
}

void PortalHotKeys::Release(uint16_t id) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; }),
                 entries_.end());
  if (entries_.empty()) CloseSession();
}

void PortalHotKeys::CloseSession() {
  if (!sessionPath_.empty() && !portalOwner_.empty()) {
    // To the owner that made the session, not to whoever owns the name by then.
    g_dbus_connection_call(bus_.get(), portalOwner_.c_str(), sessionPath_.c_str(), kSessionInterface, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  DropSession();
}

void PortalHotKeys::WatchRequest(const std::string& path, ResponseHandler onResponse) {
  const guint subscription =
      g_dbus_connection_signal_subscribe(bus_.get(), portalOwner_.c_str(), kRequestInterface, "Response", path.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotKeys::OnSignal, this, nullptr);
  requests_.push_back({subscription, path, onResponse});
}

void PortalHotKeys::CallWithRequest(const char* method, GVariant* parameters, const std::string& token,
                                    ResponseHandler onResponse) {
  // The request object's path is known before the call: watching it first means a quick
  // answer cannot be missed.
  std::string sender = g_dbus_connection_get_unique_name(bus_.get());
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  WatchRequest(path, onResponse);
  struct Call {
    PortalHotKeys* self;
    std::string predicted;
    ResponseHandler onResponse;
    unsigned generation;
  };
  // Sent to the owner whose session this is: a request racing a restart reaches no new
  // portal that never heard of the session.
  g_dbus_connection_call(
      bus_.get(), portalOwner_.c_str(), kPortalPath, kGlobalShortcutsInterface, method, parameters,
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, cancellable_.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the object is gone
        PortalHotKeys* self = call->self;
        if (call->generation != self->generation_) return;  // an answer of a portal that is gone
        if (!reply) {
          self->NoteFailure(std::string("the desktop portal refused the request (") + error->message + ")");
          return;
        }
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // An older portal may answer on a request object of another path.
        if (handle && call->predicted != handle) self->WatchRequest(handle, call->onResponse);
      },
      new Call{this, path, onResponse, generation_});
}

void PortalHotKeys::OnSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                             const gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<PortalHotKeys*>(data);
  // The bus routes by the rule; the sender is checked here too, so no other client of the
  // bus can fake a press or an answer.
  if (g_strcmp0(sender, self->portalOwner_.c_str()) != 0) return;
  if (g_strcmp0(signal, "Response") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    auto found = std::find_if(self->requests_.begin(), self->requests_.end(),
                              [path](const PendingRequest& r) { return r.path == path; });
    if (found == self->requests_.end()) return;
    const ResponseHandler handler = found->handler;
    g_dbus_connection_signal_unsubscribe(self->bus_.get(), found->subscription);
    self->requests_.erase(found);
    guint32 response = 2;
    g_autoptr(GVariant) results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    (self->*handler)(response, results);
    return;
  }
  if (g_strcmp0(signal, "Activated") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
    const gchar* session = nullptr;
    const gchar* shortcut = nullptr;
    guint64 timestamp = 0;
    g_autoptr(GVariant) options = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &shortcut, &timestamp, &options);
    if (self->sessionPath_.empty() || self->sessionPath_ != session) return;
    for (const Entry& e : self->entries_) {
      if (e.shortcutId != shortcut) continue;
      const uint32_t value = e.hotKey;
      const uint16_t id = e.id;
      if (self->handler_) platform::GuardedCall([&] { self->handler_(value, id); });
      return;
    }
  }
}

void PortalHotKeys::OnSessionCreated(guint32 response, GVariant* results) {
  g_autoptr(GVariant) handle = results ? g_variant_lookup_value(results, "session_handle", nullptr) : nullptr;
  const std::string session = TextOf(handle);
  if (response != 0 || session.empty() || !g_variant_is_object_path(session.c_str())) {
    NoteFailure("the desktop refused a shortcut session (response " + std::to_string(response) + ")");
    return;
  }
  sessionPath_ = session;
  BindAll();
}

void PortalHotKeys::BindAll() {
  if (sessionPath_.empty() || entries_.empty()) return;
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (const Entry& e : entries_) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&details, "{sv}", "description", g_variant_new_string(description_.c_str()));
    g_variant_builder_add(&details, "{sv}", "preferred_trigger", g_variant_new_string(e.trigger.c_str()));
    g_variant_builder_add(&shortcuts, "(sa{sv})", e.shortcutId.c_str(), &details);
  }
  const std::string token = NextToken();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  CallWithRequest("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", sessionPath_.c_str(), &shortcuts, "", &options),
                  token, &PortalHotKeys::OnBound);
}

void PortalHotKeys::OnBound(guint32 response, GVariant* results) {
  if (response != 0) {
    NoteFailure("the desktop refused the shortcut (response " + std::to_string(response) + ")");
    return;
  }
  // The shortcuts the desktop bound; one it left out has no trigger.
  g_autoptr(GVariant) bound =
      results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
  if (!bound) return;
  for (const Entry& e : entries_) {
    bool listed = false;
    GVariantIter iter;
    g_variant_iter_init(&iter, bound);
    const gchar* shortcutId = nullptr;
    GVariant* details = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &shortcutId, &details)) {
      listed = listed || e.shortcutId == shortcutId;
      g_variant_unref(details);
    }
    if (!listed) NoteFailure("the desktop did not bind " + e.trigger);
  }
}

}  // namespace vela::gtk
