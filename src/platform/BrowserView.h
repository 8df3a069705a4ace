// The embedded browser view. The base class keeps the configuration and settings the
// program asked for; a backend does the engine work in the protected *Impl functions.
#pragma once

#include <functional>
#include <string>

#include "support/Result.h"

namespace vela::platform {

// Fixed when the view is created.
struct BrowserConfig {
  std::string dataFolder;            // where the engine keeps the profile
  bool dataFolderExclusive = false;  // exclusive access to the data folder
  bool privateMode = false;          // nothing is kept after the view goes
  std::string defaultTextEncoding;   // for documents sent without a charset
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

struct BrowserEvents {
  std::function<void()> onReady;             // once, after the engine started, before the first navigation
  std::function<void()> onDomContentLoaded;  // each document of the top frame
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
  const std::string& Uri() const { return uri_; }

  void SetVisible(bool visible);
  bool Visible() const { return visible_; }

  // Starts the engine, raises the ready event and navigates to Uri (an empty address
  // navigates nowhere). Activating an active view does nothing.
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

 protected:
  explicit BrowserView(BrowserConfig config) : config_(std::move(config)) {}

  virtual Status StartEngineImpl() = 0;
  virtual void StopEngineImpl() = 0;
  virtual void NavigateImpl(const std::string& uri) = 0;
  virtual void SetVisibleImpl(bool visible) = 0;
  // Called while active whenever a setting changed.
  virtual void ApplySettingsImpl(const BrowserSettings& settings) = 0;

  // For backends: the top frame's document has loaded its DOM.
  void NoteDomContentLoaded();

 private:
  void SettingsChanged();

  BrowserConfig config_;
  BrowserEvents events_;
  BrowserSettings settings_;
  std::string uri_;
  bool visible_ = false;
  bool active_ = false;
};

}  // namespace vela::platform
