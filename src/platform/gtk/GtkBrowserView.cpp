#include "platform/gtk/GtkBrowserView.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/gtk/Compat.h"

namespace vela::gtk {

namespace {

constexpr double kZoomStep = 1.1;
constexpr double kZoomMin = 0.25;
constexpr double kZoomMax = 5.0;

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
  if (config.privateMode || config.profileFolder.empty()) {
    dataManager_ = GObjectPtr<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    const std::string& profile = config.profileFolder;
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
  for (const platform::UserScript& user : config.userScripts) {
    WebKitUserScript* added = webkit_user_script_new(
        user.source.c_str(),
        user.allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        user.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager_.get(), added);
    webkit_user_script_unref(added);
  }
  webkit_user_content_manager_register_script_message_handler(contentManager_.get(), kDomContentLoadedHandler);
  for (const std::string& name : config.scriptMessageHandlers) {
    webkit_user_content_manager_register_script_message_handler(contentManager_.get(), name.c_str());
  }
  g_signal_connect(contentManager_.get(), "script-message-received", G_CALLBACK(&GtkBrowserView::OnScriptMessage),
                   this);

  settings_ = GObjectPtr<WebKitSettings>::Adopt(webkit_settings_new());
  if (!config.defaultTextEncoding.empty()) {
    webkit_settings_set_default_charset(settings_.get(), config.defaultTextEncoding.c_str());
  }

  GtkWidget* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                              contentManager_.get(), "settings", settings_.get(), nullptr));
  view_ = GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(widget));
  // Connected before the engine's own class handler runs, so a swallowed event never reaches it.
  g_signal_connect(view_.get(), "event", G_CALLBACK(&GtkBrowserView::OnEvent), this);
  g_signal_connect(view_.get(), "key-press-event", G_CALLBACK(&GtkBrowserView::OnKeyPress), this);
  g_signal_connect(view_.get(), "scroll-event", G_CALLBACK(&GtkBrowserView::OnScroll), this);
  g_signal_connect(view_.get(), "notify::title", G_CALLBACK(&GtkBrowserView::OnTitleChanged), this);
  g_signal_connect(view_.get(), "notify::uri", G_CALLBACK(&GtkBrowserView::OnUriChanged), this);
  cancellable_ = GObjectPtr<GCancellable>::Adopt(g_cancellable_new());
  gtk_box_pack_start(host_.get(), widget, TRUE, TRUE, 0);
  gtk_widget_set_visible(widget, Visible());
  if (Visible()) gtk_widget_grab_focus(widget);
  return Status::Ok();
}

void GtkBrowserView::StopEngineImpl() {
  primaryTouch_ = nullptr;
  swallowedTouches_.clear();
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  cancellable_.reset();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    gtk_widget_destroy(GTK_WIDGET(view_.get()));
    view_.reset();
  }
  if (contentManager_) {
    g_signal_handlers_disconnect_by_data(contentManager_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(contentManager_.get(), kDomContentLoadedHandler);
    for (const std::string& name : Config().scriptMessageHandlers) {
      webkit_user_content_manager_unregister_script_message_handler(contentManager_.get(), name.c_str());
    }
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
  // zoom has none either: the view swallows pinch gestures while it is off (SwallowPinch).
  webkit_settings_set_enable_back_forward_navigation_gestures(settings_.get(), settings.swipeNavigationEnabled);
  // An empty text restores the engine's own user agent.
  webkit_settings_set_user_agent(settings_.get(), settings.userAgent.empty() ? nullptr : settings.userAgent.c_str());
}

void GtkBrowserView::ClearBrowsingDataImpl(uint32_t kinds, std::function<void(Status)> done) {
  // The engine keeps no saved passwords or autofill data of its own: those kinds clear nothing.
  int types = 0;
  if (kinds & platform::kBrowsingDataCache) {
    types |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE |
             WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE;
  }
  if (types == 0 || !dataManager_) {
    if (done) done(Status::Ok());
    return;
  }
  // 0 clears the data of every age.
  webkit_website_data_manager_clear(dataManager_.get(), WebKitWebsiteDataTypes(types), 0, cancellable_.get(),
                                    &GtkBrowserView::OnDataCleared, new std::function<void(Status)>(std::move(done)));
}

void GtkBrowserView::OnDataCleared(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(Status)>> done(static_cast<std::function<void(Status)>*>(data));
  g_autoptr(GError) error = nullptr;
  const bool cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error);
  // A view that stopped meanwhile has no one left to tell.
  if (!cleared && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  if (*done) (*done)(cleared ? Status::Ok() : Status(Error{error ? error->message : "clearing failed"}));
}

gboolean GtkBrowserView::OnEvent(GtkWidget*, GdkEvent* event, gpointer self) {
  return static_cast<GtkBrowserView*>(self)->SwallowPinch(event);
}

// The engine has no setting for pinch zoom: while it is off, the view swallows touchpad pinch
// gestures and, on a touch screen, every touch point after the first one down (a pinch needs
// two). Pages then see one touch point at a time.
bool GtkBrowserView::SwallowPinch(const GdkEvent* event) {
  const bool off = !Settings().pinchZoomEnabled;
  GdkEventSequence* sequence = gdk_event_get_event_sequence(event);
  switch (event->type) {
    case GDK_TOUCHPAD_PINCH:
      return off;
    case GDK_TOUCH_BEGIN:
      if (!primaryTouch_) {
        primaryTouch_ = sequence;
        return false;
      }
      if (!off) return false;
      swallowedTouches_.insert(sequence);
      return true;
    case GDK_TOUCH_UPDATE:
      return swallowedTouches_.count(sequence) > 0;
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      if (sequence == primaryTouch_) primaryTouch_ = nullptr;
      return swallowedTouches_.erase(sequence) > 0;
    default:
      return false;
  }
}

gboolean GtkBrowserView::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  return static_cast<GtkBrowserView*>(self)->HandleKey(event);
}

gboolean GtkBrowserView::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  return static_cast<GtkBrowserView*>(self)->HandleScroll(event);
}

void GtkBrowserView::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  // The engine emits the signal with the handler's name as its detail; the callback is not
  // given the name, the invocation hint carries it.
  GSignalInvocationHint* hint = g_signal_get_invocation_hint(view->contentManager_.get());
  const char* name = hint && hint->detail ? g_quark_to_string(hint->detail) : "";
  if (std::string_view(name) == kDomContentLoadedHandler) {
    view->NoteDomContentLoaded();
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  g_autofree char* json = jsc_value_to_json(value, 0);
  platform::ScriptMessage message;
  message.handler = name;
  message.body = json ? json : "null";
  view->NoteScriptMessage(message);
}

void GtkBrowserView::OnTitleChanged(GObject*, GParamSpec*, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  const char* title = view->view_ ? webkit_web_view_get_title(view->view_.get()) : nullptr;
  view->NoteTitleChanged(title ? title : "");
}

void GtkBrowserView::OnUriChanged(GObject*, GParamSpec*, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  const char* uri = view->view_ ? webkit_web_view_get_uri(view->view_.get()) : nullptr;
  if (uri && *uri) view->NoteUriChanged(uri);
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
