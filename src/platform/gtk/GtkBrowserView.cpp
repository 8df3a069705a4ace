#include "platform/gtk/GtkBrowserView.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/ErrorHandler.h"
#include "platform/gtk/Compat.h"
#include "platform/gtk/GtkContextMenu.h"
#include "platform/gtk/GtkKeyMapping.h"
#include "platform/gtk/SharedWebContexts.h"

namespace vela::gtk {

namespace {

constexpr double kZoomStep = 1.1;
constexpr double kZoomMin = 0.25;
constexpr double kZoomMax = 5.0;
// The private script world of the host objects' bridges, and the prefix of their names.
constexpr char kHostObjectWorld[] = "vela-host-objects";
constexpr char kHostObjectPrefix[] = "velaHostObject";

std::string DomContentLoadedScript() {
  return std::string("window.webkit.messageHandlers.") + kDomContentLoadedHandler + ".postMessage(0);";
}

}  // namespace

GtkBrowserView::GtkBrowserView(GtkBox* host, const platform::BrowserConfig& config, std::optional<WarmEngine> warm)
    : BrowserView(config), host_(GObjectPtr<GtkBox>::Retain(host)), warm_(std::move(warm)) {}

GtkBrowserView::~GtkBrowserView() { StopEngineImpl(); }

Status GtkBrowserView::StartEngineImpl() {
  if (!compat::WebKitIsRecentEnough()) {
    return Error{"WebKitGTK " + std::to_string(compat::kMinWebKitMajor) + "." +
                 std::to_string(compat::kMinWebKitMinor) + " or higher is required (found " +
                 std::to_string(compat::WebKitMajor()) + "." + std::to_string(compat::WebKitMinor()) + ")"};
  }
  const platform::BrowserConfig& config = Config();
  // A view opened for another view's request is made related to that one: the engine then
  // hands it the request itself, and both share one session and web process.
  auto* opener = dynamic_cast<GtkBrowserView*>(Opener());
  WebKitWebView* related = opener && opener->view_ ? opener->view_.get() : nullptr;
  if (related) {
    warm_.reset();
    context_ = GObjectPtr<WebKitWebContext>::Retain(webkit_web_view_get_context(related));
  } else if (warm_) {
    context_ = std::move(warm_->context);
  } else {
    // Views of one profile folder share one context, so one network process writes it.
    context_ = WebContextFor(config);
  }
  dataManager_ =
      GObjectPtr<WebKitWebsiteDataManager>::Retain(webkit_web_context_get_website_data_manager(context_.get()));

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
  // Pages may open windows from scripts (window.open, form.submit() without a click): the
  // program routes every such request to a view of its own.
  webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), TRUE);

  // A view related to the warm-up's hidden one opens its pages in the web process that one
  // started (the context then comes from it).
  WebKitWebView* relatedView = related ? related : warm_ && warm_->relatedView ? warm_->relatedView.get() : nullptr;
  GtkWidget* widget =
      relatedView ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relatedView, "user-content-manager",
                                            contentManager_.get(), "settings", settings_.get(), nullptr))
                  : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                            contentManager_.get(), "settings", settings_.get(), nullptr));
  view_ = GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(widget));
  // Connected before the engine's own class handler runs, so a swallowed event never reaches it.
  g_signal_connect(view_.get(), "event", G_CALLBACK(&GtkBrowserView::OnEvent), this);
  g_signal_connect(view_.get(), "key-press-event", G_CALLBACK(&GtkBrowserView::OnKeyPress), this);
  g_signal_connect(view_.get(), "key-release-event", G_CALLBACK(&GtkBrowserView::OnKeyRelease), this);
  g_signal_connect(view_.get(), "context-menu", G_CALLBACK(&GtkBrowserView::OnContextMenu), this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(&GtkBrowserView::OnCreate), this);
  g_signal_connect(view_.get(), "scroll-event", G_CALLBACK(&GtkBrowserView::OnScroll), this);
  g_signal_connect(view_.get(), "notify::title", G_CALLBACK(&GtkBrowserView::OnTitleChanged), this);
  g_signal_connect(view_.get(), "notify::uri", G_CALLBACK(&GtkBrowserView::OnUriChanged), this);
  // Downloads of every view of the context are announced to each: DecideDownload keeps
  // those of this view.
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(&GtkBrowserView::OnDownloadStarted), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(&GtkBrowserView::OnLoadChanged), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(&GtkBrowserView::OnWebProcessTerminated), this);
  contextMenuIcons_ = std::make_unique<ContextMenuIcons>(widget);
  cancellable_ = GObjectPtr<GCancellable>::Adopt(g_cancellable_new());
  gtk_box_pack_start(host_.get(), widget, TRUE, TRUE, 0);
  gtk_widget_set_visible(widget, Visible());
  if (Visible()) gtk_widget_grab_focus(widget);
  return Status::Ok();
}

void GtkBrowserView::StopEngineImpl() {
  warm_.reset();
  primaryTouch_ = nullptr;
  swallowedTouches_.clear();
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  cancellable_.reset();
  contextMenuIcons_.reset();
  HideFailure();
  StopDownloads();
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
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
    for (auto& [object, entry] : hostObjects_) {
      webkit_user_content_manager_unregister_script_message_handler_in_world(contentManager_.get(),
                                                                             entry.handler.c_str(), kHostObjectWorld);
      ForgetHostObjectScripts(entry);
    }
  }
  hostObjects_.clear();
  contextMenuHandlers_.clear();
  contentManager_.reset();
  settings_.reset();
  context_.reset();
  dataManager_.reset();
}

void GtkBrowserView::NavigateImpl(const std::string& uri) {
  HideFailure();
  if (view_) webkit_web_view_load_uri(view_.get(), uri.c_str());
  // The real page is under way in the warm process: the hidden view has done its work.
  warm_.reset();
}

void GtkBrowserView::SetVisibleImpl(bool visible) {
  if (failure_) {
    gtk_widget_set_visible(failure_.get(), visible);
  } else if (view_) {
    gtk_widget_set_visible(GTK_WIDGET(view_.get()), visible);
  }
}

void GtkBrowserView::OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<GtkBrowserView*>(self)->RecoverFromEndedProcess(reason);
}

void GtkBrowserView::RecoverFromEndedProcess(WebKitWebProcessTerminationReason reason) {
  if (!view_) return;
  warm_.reset();  // its process may be the one that ended
  const char* how = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  const char* program = g_get_prgname() ? g_get_prgname() : "Vela_Run";
  const char* shown = webkit_web_view_get_uri(view_.get());
  const std::string page = shown && *shown ? shown : Uri();
  if (!crashes_.ReloadAfterEnd(WebProcessCrashes::Clock::now())) {
    std::fprintf(stderr, "%s: the web process of %s %s again soon after reloading; the page is not reloaded\n", program,
                 page.c_str(), how);
    ShowFailure("This page stopped working: the browser engine's process showing it " + std::string(how) +
                " twice in a short time.");
    return;
  }
  std::fprintf(stderr, "%s: the web process of %s %s; reloading the page\n", program, page.c_str(), how);
  // The page that was shown is loaded again; one ended before its first load committed
  // has no page to reload, and its address is asked for again.
  if (shown && *shown) {
    webkit_web_view_reload(view_.get());
  } else if (!Uri().empty()) {
    webkit_web_view_load_uri(view_.get(), Uri().c_str());
  }
}

void GtkBrowserView::ShowFailure(const std::string& text) {
  HideFailure();
  failure_ = GObjectPtr<GtkWidget>::Adopt(gtk_label_new(text.c_str()));  // held past the host's end
  gtk_label_set_line_wrap(GTK_LABEL(failure_.get()), TRUE);
  gtk_label_set_justify(GTK_LABEL(failure_.get()), GTK_JUSTIFY_CENTER);
  gtk_box_pack_start(host_.get(), failure_.get(), TRUE, TRUE, 0);
  if (view_) gtk_widget_set_visible(GTK_WIDGET(view_.get()), false);
  gtk_widget_set_visible(failure_.get(), Visible());
}

void GtkBrowserView::HideFailure() {
  if (!failure_) return;
  gtk_widget_destroy(failure_.get());
  failure_.reset();
  if (view_) gtk_widget_set_visible(GTK_WIDGET(view_.get()), Visible());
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
  auto* view = static_cast<GtkBrowserView*>(self);
  // Handled presses never reach the engine, so a press coming back was not handled the first
  // time either: it goes on unreported.
  if (view->IsResentKeyPress(*event)) return FALSE;
  return view->HandleAcceleratorKey(event) || view->HandleKey(event);
}

bool GtkBrowserView::IsResentKeyPress(const GdkEventKey& event) {
  // Enough for the presses a page can have in hand at once.
  constexpr size_t kRemembered = 16;
  const KeyPressSeen seen{event.time, event.hardware_keycode, event.keyval, event.state};
  auto found = std::find(recentKeyPresses_.begin(), recentKeyPresses_.end(), seen);
  if (found != recentKeyPresses_.end()) {
    recentKeyPresses_.erase(found);  // a press comes back once
    return true;
  }
  recentKeyPresses_.push_back(seen);
  if (recentKeyPresses_.size() > kRemembered) recentKeyPresses_.pop_front();
  return false;
}

gboolean GtkBrowserView::OnKeyRelease(GtkWidget*, GdkEventKey* event, gpointer self) {
  return static_cast<GtkBrowserView*>(self)->HandleAcceleratorKey(event);
}

bool GtkBrowserView::HandleAcceleratorKey(GdkEventKey* event) {
  platform::KeyEvent key = KeyEventOf(*event);
  NoteAcceleratorKey(key);
  return key.handled;
}

gboolean GtkBrowserView::OnContextMenu(WebKitWebView* webView, WebKitContextMenu* menu, GdkEvent*,
                                       WebKitHitTestResult* hit, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  platform::ContextMenuRequest request;
  request.context = ContextInfoOf(hit);
  ContextMenuBridge bridge(webView, menu, request.context);
  request.menu = bridge.Model();
  view->NoteContextMenu(request);
  bridge.Model() = std::move(request.menu);
  bridge.Apply(view->contextMenuHandlers_, view, G_CALLBACK(&GtkBrowserView::OnContextMenuAction));
  std::vector<MenuItemIcon> icons;
  for (const platform::MenuItem& item : bridge.Model().Items()) {
    const auto* action = std::get_if<platform::MenuAction>(&item.value);
    if (action && !action->icon.empty()) icons.push_back({action->label, action->icon});
  }
  if (view->contextMenuIcons_) view->contextMenuIcons_->ApplySoon(std::move(icons));
  // An empty menu shows nothing.
  return webkit_context_menu_get_n_items(menu) == 0;
}

void GtkBrowserView::OnContextMenuAction(GSimpleAction* action, GVariant*, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  auto found = view->contextMenuHandlers_.find(ContextMenuActionId(G_OBJECT(action)));
  if (found == view->contextMenuHandlers_.end() || !found->second) return;
  std::function<void()> handler = found->second;  // the handler may show another menu
  platform::GuardedCall(handler);
}

GtkWidget* GtkBrowserView::OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  platform::NewWindowRequest request;
  WebKitURIRequest* uriRequest = webkit_navigation_action_get_request(action);
  if (const char* uri = uriRequest ? webkit_uri_request_get_uri(uriRequest) : nullptr) request.uri = uri;
  request.userInitiated = webkit_navigation_action_is_user_gesture(action);
  view->NoteNewWindow(request);
  // No free-standing window ever opens. A view the handler made for this request (a new
  // tab) takes the request over with its method, body and referrer, and the page's script
  // gets that window; otherwise the handler has shown the address in a view of the program
  // (or refused it), and a script that asked for the window receives null.
  auto* target = dynamic_cast<GtkBrowserView*>(request.handled ? request.newWindow : nullptr);
  if (!target || target == view || target->Opener() != view) return nullptr;
  target->SetOpener(nullptr);  // handed over; the opener may go before the new view
  return target->view_ ? GTK_WIDGET(target->view_.get()) : nullptr;
}

void GtkBrowserView::OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  if (!view->view_ || webkit_download_get_web_view(download) != view->view_.get()) return;
  if (view->downloads_.count(download)) return;
  view->downloads_.emplace(WEBKIT_DOWNLOAD(g_object_ref(download)), DownloadEntry{});
  g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkBrowserView::OnDecideDestination), view);
  g_signal_connect(download, "failed", G_CALLBACK(&GtkBrowserView::OnDownloadFailed), view);
  g_signal_connect(download, "finished", G_CALLBACK(&GtkBrowserView::OnDownloadFinished), view);
}

gboolean GtkBrowserView::OnDecideDestination(WebKitDownload* download, gchar* suggestedName, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  auto found = view->downloads_.find(download);
  if (found == view->downloads_.end()) return FALSE;
  // The engine waits for the destination: the question (a modal dialog) is asked from the
  // main loop, not inside the engine's signal.
  struct Ask {
    GtkBrowserView* view;
    WebKitDownload* download;
    std::string suggestedName;
  };
  found->second.askSource = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* ask = static_cast<Ask*>(data);
        ask->view->downloads_[ask->download].askSource = 0;
        ask->view->DecideDownload(ask->download, ask->suggestedName);
        return G_SOURCE_REMOVE;
      },
      new Ask{view, download, suggestedName ? suggestedName : ""},
      +[](gpointer data) { delete static_cast<Ask*>(data); });
  return TRUE;
}

void GtkBrowserView::DecideDownload(WebKitDownload* download, const std::string& suggestedName) {
  GObjectPtr<WebKitDownload> held = GObjectPtr<WebKitDownload>::Retain(download);
  platform::DownloadRequest request;
  WebKitURIRequest* uriRequest = webkit_download_get_request(download);
  if (const char* uri = uriRequest ? webkit_uri_request_get_uri(uriRequest) : nullptr) request.uri = uri;
  request.suggestedName = suggestedName;
  const std::shared_ptr<bool> alive = alive_;
  NoteDownload(request);
  if (!*alive) {
    webkit_download_cancel(download);  // the view went while the question was open
    return;
  }
  if (request.destination.empty()) {
    ForgetDownload(download);  // cancelled by the user: nothing to report
    webkit_download_cancel(download);
    return;
  }
  // The user confirmed any replacement in the save dialog.
  webkit_download_set_allow_overwrite(download, TRUE);
  g_autofree char* uri = g_filename_to_uri(request.destination.c_str(), nullptr, nullptr);
  if (!uri) {
    ForgetDownload(download);
    webkit_download_cancel(download);
    NoteDownloadFinished({request.destination, false, "the path cannot be written as a file address"});
    return;
  }
  webkit_download_set_destination(download, uri);
}

void GtkBrowserView::OnDownloadFailed(WebKitDownload* download, GError* error, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  auto found = view->downloads_.find(download);
  if (found == view->downloads_.end()) return;
  found->second.failed = true;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  g_autofree char* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
  view->NoteDownloadFinished(
      {path ? path : (destination ? destination : ""), false, error && error->message ? error->message : "failed"});
}

void GtkBrowserView::OnDownloadFinished(WebKitDownload* download, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  auto found = view->downloads_.find(download);
  if (found == view->downloads_.end()) return;
  // "finished" follows "failed" too.
  const bool failed = found->second.failed;
  const char* destination = webkit_download_get_destination(download);
  g_autofree char* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
  const std::string written = path ? path : (destination ? destination : "");
  view->ForgetDownload(download);
  if (!failed) view->NoteDownloadFinished({written, true, ""});
}

void GtkBrowserView::ForgetDownload(WebKitDownload* download) {
  auto found = downloads_.find(download);
  if (found == downloads_.end()) return;
  if (found->second.askSource) g_source_remove(found->second.askSource);
  g_signal_handlers_disconnect_by_data(download, this);
  downloads_.erase(found);
  g_object_unref(download);
}

void GtkBrowserView::StopDownloads() {
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  while (!downloads_.empty()) {
    WebKitDownload* download = downloads_.begin()->first;
    const bool waiting = downloads_.begin()->second.askSource != 0;
    GObjectPtr<WebKitDownload> held = GObjectPtr<WebKitDownload>::Retain(download);
    ForgetDownload(download);
    // One still waiting for its destination would wait for ever; the others go on.
    if (waiting) webkit_download_cancel(download);
  }
}

void GtkBrowserView::ShowDeveloperToolsImpl() {
  if (!view_) return;
  webkit_settings_set_enable_developer_extras(settings_.get(), TRUE);
  webkit_web_inspector_show(webkit_web_view_get_inspector(view_.get()));
}

Status GtkBrowserView::AddHostObjectImpl(const platform::HostObject& object) {
  if (!contentManager_) return Error{"the browser is not running"};
  std::string handler = std::string(kHostObjectPrefix) + object.name;
  for (char& c : handler) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  const std::string eventName = "vela-host-object-call-" + handler;
  const platform::HostObjectScripts scripts = platform::HostObjectScriptsFor(object, eventName, handler);
  // Pattern of the frames the scripts go into; the scripts check the exact origin (with its
  // port, which patterns do not take) and path again.
  const std::string pattern = platform::HostObjectUrlPattern(object);
  const char* allow[] = {pattern.c_str(), nullptr};
  auto existing = hostObjects_.find(object.name);
  if (existing == hostObjects_.end()) {
    if (!webkit_user_content_manager_register_script_message_handler_in_world(contentManager_.get(), handler.c_str(),
                                                                              kHostObjectWorld)) {
      return Error{"the script message handler " + handler + " cannot be registered"};
    }
    existing = hostObjects_.emplace(object.name, HostObjectEntry{handler}).first;
  }
  // An object added again replaces its scripts: one listener, one message per call.
  HostObjectEntry& entry = existing->second;
  ForgetHostObjectScripts(entry);
  entry.page = webkit_user_script_new(scripts.page.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  entry.bridge =
      webkit_user_script_new_for_world(scripts.bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kHostObjectWorld, allow, nullptr);
  webkit_user_content_manager_add_script(contentManager_.get(), entry.bridge);
  webkit_user_content_manager_add_script(contentManager_.get(), entry.page);
  return Status::Ok();
}

void GtkBrowserView::ForgetHostObjectScripts(HostObjectEntry& entry) {
  for (WebKitUserScript** script : {&entry.page, &entry.bridge}) {
    if (!*script) continue;
    if (contentManager_) webkit_user_content_manager_remove_script(contentManager_.get(), *script);
    webkit_user_script_unref(*script);
    *script = nullptr;
  }
}

void GtkBrowserView::HandleHostObjectMessage(const std::string& handler, WebKitJavascriptResult* result) {
  for (const auto& [object, entry] : hostObjects_) {
    if (entry.handler != handler) continue;
    // The bridge posts [dispatch id, text arguments...] and nothing else.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_array(value)) return;
    g_autoptr(JSCValue) length = jsc_value_object_get_property(value, "length");
    const int count = jsc_value_to_int32(length);
    if (count < 1) return;
    g_autoptr(JSCValue) id = jsc_value_object_get_property_at_index(value, 0);
    if (!jsc_value_is_number(id)) return;
    std::vector<std::string> args;
    for (int i = 1; i < count; i++) {
      g_autoptr(JSCValue) arg = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
      if (!jsc_value_is_string(arg)) return;
      g_autofree char* text = jsc_value_to_string(arg);
      args.emplace_back(text ? text : "");
    }
    NoteHostObjectCall(object, jsc_value_to_int32(id), args);
    return;
  }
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
  if (std::string_view(name).starts_with(kHostObjectPrefix)) {
    view->HandleHostObjectMessage(name, result);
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
  static_cast<GtkBrowserView*>(self)->ReportTitle();
}

void GtkBrowserView::ReportTitle() {
  if (!view_) return;
  const char* title = webkit_web_view_get_title(view_.get());
  std::string text = title ? title : "";
  // The engine gives a page without a <title> an empty title; the document's title is then
  // its address.
  if (text.empty()) {
    const char* uri = webkit_web_view_get_uri(view_.get());
    text = uri ? uri : "";
  }
  if (text != DocumentTitle()) NoteTitleChanged(text);
}

void GtkBrowserView::OnLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer self) {
  auto* view = static_cast<GtkBrowserView*>(self);
  if (event == WEBKIT_LOAD_REDIRECTED) {
    const char* uri = webkit_web_view_get_uri(webView);
    if (uri && *uri) view->NoteRedirected(uri);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    view->ReportTitle();  // a page without a title reports no title change of its own
  }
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
