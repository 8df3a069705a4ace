// System-wide key combinations in Wayland sessions, where no program may grab keys: the
// desktop portal's org.freedesktop.portal.GlobalShortcuts. One session per program; every
// combination is bound as a shortcut whose preferred trigger is the combination and whose
// description says what it does, and the portal's Activated signal is the press. The portal
// (and the user, in its settings) decides which keys trigger it. The session's handle token
// comes from the application id, so a desktop that keeps assigned keys per session finds
// them again at the next start. The portal's owner is followed: when the portal restarts
// (its name gets a new owner), the session is made and the shortcuts bound again.
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

#include "platform/HotKeys.h"
#include "platform/gtk/GObjectPtr.h"

namespace vela::gtk {

inline constexpr char kPortalBusName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kGlobalShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";

class PortalHotKeys : public platform::IHotKeys {
 public:
  // `bus` is the session bus (null: none, so no hot key); `applicationId` the program's
  // application id, from which the session's handle token is made.
  PortalHotKeys(GDBusConnection* bus, std::string applicationId);
  ~PortalHotKeys() override;
  PortalHotKeys(const PortalHotKeys&) = delete;
  PortalHotKeys& operator=(const PortalHotKeys&) = delete;

  // True when the portal offers the interface and the request went out; the portal answers
  // later, and a refusal then leaves the program without the hot key (one line on stderr).
  bool Grab(uint32_t hotKey, uint16_t id) override;
  void Release(uint16_t id) override;
  // Ids counted per name, from 1.
  uint16_t AtomFor(const std::string& name) override;
  void SetPressedHandler(std::function<void(uint32_t, uint16_t)> handler) override { handler_ = std::move(handler); }
  void SetDescription(const std::string& description) override { description_ = description; }

 private:
  struct Entry {
    uint32_t hotKey;
    uint16_t id;
    std::string shortcutId;  // "hotkey-<value>"
    std::string trigger;     // the preferred trigger, "CTRL+ALT+x"
  };

  // A fresh handle token for a request of this process.
  std::string NextToken();
  // Sends `method` with `parameters`, whose options carry `token` as handle_token, and calls
  // `onResponse` with the request's response code and results when the portal answers.
  using ResponseHandler = void (PortalHotKeys::*)(guint32 response, GVariant* results);
  void CallWithRequest(const char* method, GVariant* parameters, const std::string& token, ResponseHandler onResponse);
  void WatchRequest(const std::string& path, ResponseHandler onResponse);
  // One line on stderr for the first failure; the program goes on without the hot key.
  void NoteFailure(const std::string& why);
  void OnSessionCreated(guint32 response, GVariant* results);
  void OnBound(guint32 response, GVariant* results);
  void BindAll();
  // Subscribes to the portal's presses and asks it for this program's session.
  void StartSession();
  // Forgets the session and every pending request without telling the portal (it is gone
  // or a new process that never knew them).
  void DropSession();
  void CloseSession();
  // The portal's name got a new owner (`owner` empty: none for now).
  void PortalOwnerChanged(const std::string& owner);
  static void OnSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                       const gchar* signal, GVariant* parameters, gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  std::string sessionToken_;  // PortalSessionToken of the application id
  std::string portalOwner_;   // the unique bus name that owns the portal; signals only from it count
  guint ownerWatch_ = 0;      // follows the owner of kPortalBusName once it was found
  unsigned generation_ = 0;   // counts the portal's owners; answers of an earlier one are ignored
  std::string description_;
  std::vector<Entry> entries_;
  std::map<std::string, uint16_t> ids_;
  std::string sessionPath_;
  bool sessionRequested_ = false;
  guint activatedSubscription_ = 0;
  struct PendingRequest {
    guint subscription;
    std::string path;
    ResponseHandler handler;
  };
  std::vector<PendingRequest> requests_;
  unsigned tokenSerial_ = 0;
  bool failureNoted_ = false;
  GObjectPtr<GCancellable> cancellable_;
  std::function<void(uint32_t, uint16_t)> handler_;
};

}  // namespace vela::gtk
