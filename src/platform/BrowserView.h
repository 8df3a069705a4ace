// The embedded browser view. The base class keeps the configuration and settings the
// program asked for; a backend does the engine work in the protected *Impl functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/BrowserEvents.h"
#include "platform/HostObject.h"
#include "support/Result.h"

namespace vela::platform {

// A script the view runs in every page of its top frame (and subframes when asked).
struct UserScript {
  std::string source;
  bool allFrames = false;
  bool atDocumentStart = false;  // else at document end
};

// Fixed when the view is created.
struct BrowserConfig {
  std::string dataFolder;  // the browser folder the view was given
  // Where the engine keeps the profile (inside dataFolder): the folder it writes, and the
  // one deleted when the program clears its data at exit. Empty: nothing is kept.
  std::string profileFolder;
  bool dataFolderExclusive = false;  // exclusive access to the data folder
  bool privateMode = false;          // nothing is kept after the view goes
  std::string defaultTextEncoding;   // for documents sent without a charset
  std::vector<UserScript> userScripts;
  // Names page scripts can post to (ScriptMessage); each message raises onScriptMessage.
  std::vector<std::string> scriptMessageHandlers;
};

// Kinds of stored data ClearBrowsingData removes.
enum BrowsingDataKind : uint32_t {
  kBrowsingDataCache = 1u << 0,      // disk cache and cache storage
  kBrowsingDataAutofill = 1u << 1,   // form data the engine remembers
  kBrowsingDataPasswords = 1u << 2,  // saved passwords
};

// Settings applied while the view is ready; the engine's own defaults until then.
struct BrowserSettings {
  bool statusBarEnabled = true;
  bool swipeNavigationEnabled = true;
  bool pinchZoomEnabled = true;
  int downloadDialogCornerAlignment = 0;  // 3: bottom right
  std::string userAgent;                  // empty: the engine's own
  bool autofillEnabled = true;
  bool passwordAutosaveEnabled = false;
  bool zoomControlEnabled = true;
};

class BrowserView {
 public:
  virtual ~BrowserView() = default;
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  const BrowserConfig& Config() const { return config_; }
  void SetEvents(BrowserEvents events) { events_ = std::move(events); }

  // The address navigated to right after the ready event; later changes navigate at once.
  void SetUri(const std::string& uri);
  // The address asked for, or once the engine reported one, the address it shows.
  const std::string& Uri() const { return uri_; }
  // The title of the shown document; empty until the engine reports one.
  const std::string& DocumentTitle() const { return title_; }

  void SetVisible(bool visible);
  bool Visible() const { return visible_; }

  // Before Activate: the view is made for a page that `opener` asked to open in a new
  // window. Its engine shares the opener's session and receives the opener's request as it
  // was made (method, body, referrer, window.opener), so Activate does not navigate to Uri.
  // Meant while the opener's new-window event is being answered; an inactive opener has no
  // request to hand over, and the view then loads Uri itself. The engine's backend lets go of
  // the opener once the request is handed over.
  void SetOpener(BrowserView* opener) { opener_ = opener; }
  BrowserView* Opener() const { return opener_; }

  // Starts the engine, raises the ready event and navigates to Uri (an empty address
  // navigates nowhere; nor does a view with an opener). Activating an active view does nothing.
  Status Activate();
  // Shuts the engine down and releases its files.
  void Deactivate();
  bool Active() const { return active_; }

  const BrowserSettings& Settings() const { return settings_; }
  void SetStatusBarEnabled(bool enabled);
  void SetSwipeNavigationEnabled(bool enabled);
  void SetPinchZoomEnabled(bool enabled);
  void SetDownloadDialogCornerAlignment(int alignment);
  void SetUserAgent(const std::string& userAgent);
  void SetAutofillEnabled(bool enabled);
  void SetPasswordAutosaveEnabled(bool enabled);
  void SetZoomControlEnabled(bool enabled);

  // Removes the `kinds` (BrowsingDataKind bits) from the view's profile; `done` runs on the
  // user-interface thread with the outcome. An inactive view reports failure at once.
  void ClearBrowsingData(uint32_t kinds, std::function<void(Status)> done);

  // Opens the engine's developer tools for this view; nothing while inactive.
  void ShowDeveloperTools();
  // Exposes `object` to the scripts of the frames of its origin, from the next document on
  // (while the ready event runs: from the first). Fails while inactive or when the engine
  // refuses; an object of the same name is replaced.
  Status AddHostObject(HostObject object);

 protected:
  explicit BrowserView(BrowserConfig config) : config_(std::move(config)) {}

  virtual Status StartEngineImpl() = 0;
  virtual void StopEngineImpl() = 0;
  virtual void NavigateImpl(const std::string& uri) = 0;
  virtual void SetVisibleImpl(bool visible) = 0;
  // Called while active whenever a setting changed.
  virtual void ApplySettingsImpl(const BrowserSettings& settings) = 0;
  virtual void ClearBrowsingDataImpl(uint32_t kinds, std::function<void(Status)> done) = 0;
  virtual void ShowDeveloperToolsImpl() = 0;
  virtual Status AddHostObjectImpl(const HostObject& object) = 0;

  // For backends: events of the engine, passed to the handlers.
  void NoteDomContentLoaded();
  void NoteUriChanged(const std::string& uri) { uri_ = uri; }
  void NoteTitleChanged(const std::string& title);
  void NoteContextMenu(ContextMenuRequest& request);
  void NoteAcceleratorKey(KeyEvent& event);
  void NoteNewWindow(NewWindowRequest& request);
  void NoteRedirected(const std::string& uri);
  void NoteScriptMessage(const ScriptMessage& message);
  void NoteDownload(DownloadRequest& request);
  void NoteDownloadFinished(const DownloadResult& result);
  // A call of a method of the host object `objectName` arrived from an allowed frame.
  void NoteHostObjectCall(const std::string& objectName, int dispatchId, const std::vector<std::string>& args);

 private:
  void SettingsChanged();

  BrowserConfig config_;
  BrowserEvents events_;
  BrowserSettings settings_;
  std::string uri_;
  std::string title_;
  std::vector<HostObject> hostObjects_;
  BrowserView* opener_ = nullptr;
  bool visible_ = false;
  bool active_ = false;
};

}  // namespace vela::platform
