// The browser view on WebKitGTK: one web context per view, rooted in the view's data folder
// (or ephemeral in private mode), a user script that reports DOM content loaded, and zoom
// keys and Ctrl + wheel handled by the view itself.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "platform/BrowserView.h"
#include "platform/gtk/ContextMenuIcons.h"
#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkEngineWarmup.h"
#include "platform/gtk/WebProcessCrashes.h"

namespace vela::gtk {

// Name of the script message handler the DOM-content-loaded user script posts to.
inline constexpr char kDomContentLoadedHandler[] = "velaDomContentLoaded";

class GtkBrowserView : public platform::BrowserView {
 public:
  // `warm`: an engine already started for this configuration (GtkEngineWarmup), if any.
  GtkBrowserView(GtkBox* host, const platform::BrowserConfig& config, std::optional<WarmEngine> warm = {});
  ~GtkBrowserView() override;

  // The engine's widget while the view is active, else null.
  GtkWidget* Widget() const { return view_ ? GTK_WIDGET(view_.get()) : nullptr; }

 protected:
  Status StartEngineImpl() override;
  void StopEngineImpl() override;
  void NavigateImpl(const std::string& uri) override;
  void SetVisibleImpl(bool visible) override;
  void ApplySettingsImpl(const platform::BrowserSettings& settings) override;
  void ClearBrowsingDataImpl(uint32_t kinds, std::function<void(Status)> done) override;
  void ShowDeveloperToolsImpl() override;
  Status AddHostObjectImpl(const platform::HostObject& object) override;

 private:
  static gboolean OnEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnKeyRelease(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                                gpointer self);
  static void OnContextMenuAction(GSimpleAction* action, GVariant* parameter, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean OnScroll(GtkWidget* widget, GdkEventScroll* event, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void OnTitleChanged(GObject* view, GParamSpec* property, gpointer self);
  static void OnUriChanged(GObject* view, GParamSpec* property, gpointer self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  // The document title, or where the page has none, its address (as pages' title bars read).
  void ReportTitle();
  static void OnDataCleared(GObject* manager, GAsyncResult* result, gpointer data);
  static void OnDownloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static gboolean OnDecideDestination(WebKitDownload* download, gchar* suggestedName, gpointer self);
  static void OnDownloadFailed(WebKitDownload* download, GError* error, gpointer self);
  static void OnDownloadFinished(WebKitDownload* download, gpointer self);

  // True for a pinch gesture the view swallows.
  bool SwallowPinch(const GdkEvent* event);
  bool HandleAcceleratorKey(GdkEventKey* event);
  // True for the second delivery of a key press seen lately (see recentKeyPresses_).
  bool IsResentKeyPress(const GdkEventKey& event);
  // Asks the window where a download goes (after the engine's signal) and tells the engine.
  void DecideDownload(WebKitDownload* download, const std::string& suggestedName);
  void ForgetDownload(WebKitDownload* download);
  void StopDownloads();
  void HandleHostObjectMessage(const std::string& handler, WebKitJavascriptResult* result);
  bool HandleKey(GdkEventKey* event);
  bool HandleScroll(GdkEventScroll* event);
  void Zoom(int direction);  // +1 in, -1 out, 0 reset
  // The web process of the page ended unasked: loads the page again, or shows why it cannot.
  void RecoverFromEndedProcess(WebKitWebProcessTerminationReason reason);
  // Shows `text` in the page's place instead of the engine's widget, until the next navigation.
  void ShowFailure(const std::string& text);
  void HideFailure();

  GObjectPtr<GtkBox> host_;
  GObjectPtr<WebKitWebsiteDataManager> dataManager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  GObjectPtr<WebKitSettings> settings_;
  GObjectPtr<WebKitWebView> view_;
  // The label shown in the page's place when the page cannot be shown (ShowFailure).
  GObjectPtr<GtkWidget> failure_;
  WebProcessCrashes crashes_;
  std::optional<WarmEngine> warm_;  // until the engine starts; its hidden view until the first load
  // Cancels clearing that is still running when the engine stops.
  GObjectPtr<GCancellable> cancellable_;
  // Touch-screen points: the first one down, and later ones swallowed while pinch zoom is off.
  GdkEventSequence* primaryTouch_ = nullptr;
  std::set<GdkEventSequence*> swallowedTouches_;
  // The engine hands a key press the page did not use back through the same signal, as the
  // same event, once the page has answered (other keys may come in between): the presses
  // seen lately, so that one physical press is reported once.
  struct KeyPressSeen {
    guint32 time = 0;
    guint16 keycode = 0;
    guint keyval = 0;
    guint state = 0;
    bool operator==(const KeyPressSeen&) const = default;
  };
  std::deque<KeyPressSeen> recentKeyPresses_;
  // Downloads of this view until they end: one reference each, the idle source that asks
  // for the destination while it waits, and whether a failure was reported.
  struct DownloadEntry {
    guint askSource = 0;
    bool failed = false;
  };
  std::map<WebKitDownload*, DownloadEntry> downloads_;
  // False once the engine stopped: a question that was open meanwhile leaves the view alone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Handlers of the program's entries in the context menu shown last, by action id.
  std::map<int, std::function<void()>> contextMenuHandlers_;
  std::unique_ptr<ContextMenuIcons> contextMenuIcons_;
  // What exposes each host object (by its name): its script message handler in the private
  // script world and its two scripts (one reference each).
  struct HostObjectEntry {
    std::string handler;
    WebKitUserScript* page = nullptr;
    WebKitUserScript* bridge = nullptr;
  };
  std::map<std::string, HostObjectEntry> hostObjects_;
  void ForgetHostObjectScripts(HostObjectEntry& entry);
};

}  // namespace vela::gtk
