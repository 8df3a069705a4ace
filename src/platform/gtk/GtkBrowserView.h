// The browser view on WebKitGTK: one web context per view, rooted in the view's data folder
// (or ephemeral in private mode), a user script that reports DOM content loaded, and zoom
// keys and Ctrl + wheel handled by the view itself.
#pragma once

#include <webkit2/webkit2.h>

#include <set>

#include "platform/BrowserView.h"
#include "platform/gtk/GObjectPtr.h"

namespace vela::gtk {

// Name of the script message handler the DOM-content-loaded user script posts to.
inline constexpr char kDomContentLoadedHandler[] = "velaDomContentLoaded";

class GtkBrowserView : public platform::BrowserView {
 public:
  GtkBrowserView(GtkBox* host, const platform::BrowserConfig& config);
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

 private:
  static gboolean OnEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnScroll(GtkWidget* widget, GdkEventScroll* event, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void OnTitleChanged(GObject* view, GParamSpec* property, gpointer self);
  static void OnUriChanged(GObject* view, GParamSpec* property, gpointer self);
  static void OnDataCleared(GObject* manager, GAsyncResult* result, gpointer data);

  // True for a pinch gesture the view swallows.
  bool SwallowPinch(const GdkEvent* event);
  bool HandleKey(GdkEventKey* event);
  bool HandleScroll(GdkEventScroll* event);
  void Zoom(int direction);  // +1 in, -1 out, 0 reset

  GObjectPtr<GtkBox> host_;
  GObjectPtr<WebKitWebsiteDataManager> dataManager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  GObjectPtr<WebKitSettings> settings_;
  GObjectPtr<WebKitWebView> view_;
  // Cancels clearing that is still running when the engine stops.
  GObjectPtr<GCancellable> cancellable_;
  // Touch-screen points: the first one down, and later ones swallowed while pinch zoom is off.
  GdkEventSequence* primaryTouch_ = nullptr;
  std::set<GdkEventSequence*> swallowedTouches_;
};

}  // namespace vela::gtk
