#include "platform/gtk/GtkBrowserView.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "platform/gtk/Compat.h"

namespace vela::gtk {

namespace {

constexpr char kProfileSubfolder[] = "/EBWebView";
constexpr double kZoomStep = 1.1;
constexpr double kZoomMin = 0.25;
constexpr double kZoomMax = 5.0;

template <class F>
struct Holder {
  F f;
};

std::string DomContentLoadedScript() {
  return std::string("window.webkit.messageHandlers.") + kDomContentLoadedHandler + ".postMessage(0);";
}

}  // namespace

GtkBrowserView::GtkBrowserView(GtkBox* host, const platform::BrowserConfig& config)
    : BrowserView(config), host_(GObjectPtr<GtkBox>::Retain(host)) {}

GtkBrowserView::~GtkBrowserView() { StopEngineImpl(); }

Status GtkBrowserView::StartEngineImpl() {
  if (!compat::WebKitIsRecentEnough()) {
    return Error{"WebKitGTK " + std::to_string(compat::kMinWebKitMajor) + "." +
                 std::to_string(compat::kMinWebKitMinor) + " or higher is required (found " +
                 std::to_string(compat::WebKitMajor()) + "." + std::to_string(compat::WebKitMinor()) + ")"};
  }
  const platform::BrowserConfig& config = Config();
  if (config.privateMode || config.dataFolder.empty()) {
    dataManager_ = GObjectPtr<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    const std::string profile = config.dataFolder + kProfileSubfolder;
    const std::string cache = profile + "/Cache";
    dataManager_ = GObjectPtr<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new(
        "base-data-directory", profile.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  context_ = GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new_with_website_data_manager(dataManager_.get()));

  contentManager_ = GObjectPtr<WebKitUserContentManager>::Adopt(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(DomContentLoadedScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager_.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(contentManager_.get(), kDomContentLoadedHandler);
  auto* onDom = new Holder<GtkBrowserView*>{this};
  domSignal_ = SignalConnection(contentManager_.get(),
                                (std::string("script-message-received::") + kDomContentLoadedHandler).c_str(),
                                G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*,
                                               Holder<GtkBrowserView*>* h) { h->f->NoteDomContentLoaded(); }),
                                onDom);

  settings_ = GObjectPtr<WebKitSettings>::Adopt(webkit_settings_new());
  if (!config.defaultTextEncoding.empty()) {
    webkit_settings_set_default_charset(settings_.get(), config.defaultTextEncoding.c_str());
  }

  GtkWidget* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                              contentManager_.get(), "settings", settings_.get(), nullptr));
  view_ = GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(widget));
  auto* onKey = new Holder<GtkBrowserView*>{this};
  keySignal_ = SignalConnection(view_.get(), "key-press-event",
                                G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, Holder<GtkBrowserView*>* h) -> gboolean {
                                  return h->f->HandleKey(e);
                                }),
                                onKey);
  auto* onScroll = new Holder<GtkBrowserView*>{this};
  scrollSignal_ =
      SignalConnection(view_.get(), "scroll-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, Holder<GtkBrowserView*>* h) -> gboolean {
                         return h->f->HandleScroll(e);
                       }),
                       onScroll);
  gtk_box_pack_start(host_.get(), widget, TRUE, TRUE, 0);
  gtk_widget_set_visible(widget, Visible());
  if (Visible()) gtk_widget_grab_focus(widget);
  return Status::Ok();
}

void GtkBrowserView::StopEngineImpl() {
  domSignal_.Disconnect();
  keySignal_.Disconnect();
  scrollSignal_.Disconnect();
  if (view_) {
    gtk_widget_destroy(GTK_WIDGET(view_.get()));
    view_.reset();
  }
  if (contentManager_) {
    webkit_user_content_manager_unregister_script_message_handler(contentManager_.get(), kDomContentLoadedHandler);
  }
  contentManager_.reset();
  settings_.reset();
  context_.reset();
  dataManager_.reset();
}

void GtkBrowserView::NavigateImpl(const std::string& uri) {
  if (view_) webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void GtkBrowserView::SetVisibleImpl(bool visible) {
  if (view_) gtk_widget_set_visible(GTK_WIDGET(view_.get()), visible);
}

void GtkBrowserView::ApplySettingsImpl(const platform::BrowserSettings& settings) {
  if (!settings_) return;
  // Status bar, autofill, password autosave and the download pop-up's corner have no
  // counterpart in this engine: they are kept in Settings() and change nothing here. Pinch
  // zoom is always on in the engine; the setting is kept likewise.
  webkit_settings_set_enable_back_forward_navigation_gestures(settings_.get(), settings.swipeNavigationEnabled);
  // An empty text restores the engine's own user agent.
  webkit_settings_set_user_agent(settings_.get(), settings.userAgent.empty() ? nullptr : settings.userAgent.c_str());
}

bool GtkBrowserView::HandleKey(GdkEventKey* event) {
  if (!Settings().zoomControlEnabled) return false;
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (!(modifiers & GDK_CONTROL_MASK) || (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK))) return false;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      Zoom(+1);
      return true;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      Zoom(-1);
      return true;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      Zoom(0);
      return true;
    default:
      return false;
  }
}

bool GtkBrowserView::HandleScroll(GdkEventScroll* event) {
  if (!Settings().zoomControlEnabled) return false;
  if (!(event->state & GDK_CONTROL_MASK)) return false;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      Zoom(+1);
      return true;
    case GDK_SCROLL_DOWN:
      Zoom(-1);
      return true;
    case GDK_SCROLL_SMOOTH: {
      double dx = 0, dy = 0;
      gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
      if (dy < 0)
        Zoom(+1);
      else if (dy > 0)
        Zoom(-1);
      return true;
    }
    default:
      return false;
  }
}

void GtkBrowserView::Zoom(int direction) {
  if (!view_) return;
  double level = webkit_web_view_get_zoom_level(view_.get());
  if (direction > 0)
    level *= kZoomStep;
  else if (direction < 0)
    level /= kZoomStep;
  else
    level = 1.0;
  webkit_web_view_set_zoom_level(view_.get(), std::clamp(level, kZoomMin, kZoomMax));
}

}  // namespace vela::gtk
