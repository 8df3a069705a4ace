/*
 * Holds the engine-independent state of a browser view and hands the real work to the Impl
 * methods. Address and settings are stored first, then reach the engine at once if it runs, or
 * during Activate if not. Clearing data, developer tools and host objects need a running engine.
 * In the other direction, the Note methods take what the engine reports, update stored state where
 * needed and call the handlers in events_.
 */
#include "platform/BrowserView.h"

#include <algorithm>

#include "platform/ErrorHandler.h"

namespace vela::platform {

// Before activation this just records the address, which Activate loads later. An empty address is
// stored but starts no navigation.
void BrowserView::SetUri(const std::string& uri) {
  uri_ = uri;
  if (active_ && !uri_.empty()) NavigateImpl(uri_);
}

void BrowserView::SetVisible(bool visible) {
  visible_ = visible;
  SetVisibleImpl(visible);
}

// Calling it on a running view succeeds without a second start. A failed start leaves the view
// inactive, so it may be tried again.
Status BrowserView::Activate() {
  if (active_) return Status::Ok();
  Status started = StartEngineImpl();
  if (!started) return started;
  // Set before the ready handler runs, so that settings changed there reach the engine and
  // AddHostObject is accepted.
  active_ = true;
  ApplySettingsImpl(settings_);
  // The ready handler changes settings before the first request leaves.
  if (events_.onReady) GuardedCall(events_.onReady);
  // A view opened for another one's request gets that request from the engine.
  if (active_ && !uri_.empty() && !(opener_ && opener_->Active())) NavigateImpl(uri_);
  return Status::Ok();
}

// Address and settings survive for a later Activate, but host objects must be added again.
void BrowserView::Deactivate() {
  if (!active_) return;
  active_ = false;
  StopEngineImpl();
  hostObjects_.clear();  // they lived in the engine
}

// Passes the whole settings set each time, so changes made while inactive are not lost: Activate
// applies them together.
void BrowserView::SettingsChanged() {
  if (active_) ApplySettingsImpl(settings_);
}

void BrowserView::SetStatusBarEnabled(bool enabled) {
  settings_.statusBarEnabled = enabled;
  SettingsChanged();
}

void BrowserView::SetSwipeNavigationEnabled(bool enabled) {
  settings_.swipeNavigationEnabled = enabled;
  SettingsChanged();
}

void BrowserView::SetPinchZoomEnabled(bool enabled) {
  settings_.pinchZoomEnabled = enabled;
  SettingsChanged();
}

void BrowserView::SetDownloadDialogCornerAlignment(int alignment) {
  settings_.downloadDialogCornerAlignment = alignment;
  SettingsChanged();
}

void BrowserView::SetUserAgent(const std::string& userAgent) {
  settings_.userAgent = userAgent;
  SettingsChanged();
}

void BrowserView::SetAutofillEnabled(bool enabled) {
  settings_.autofillEnabled = enabled;
  SettingsChanged();
}

void BrowserView::SetPasswordAutosaveEnabled(bool enabled) {
  settings_.passwordAutosaveEnabled = enabled;
  SettingsChanged();
}

void BrowserView::SetZoomControlEnabled(bool enabled) {
  settings_.zoomControlEnabled = enabled;
  SettingsChanged();
}

// On an inactive view done is called with the error before this returns, so callers must be ready
// for an immediate answer.
void BrowserView::ClearBrowsingData(uint32_t kinds, std::function<void(Status)> done) {
  if (!active_) {
    if (done) done(Error{"the browser is not running"});
    return;
  }
  ClearBrowsingDataImpl(kinds, std::move(done));
}

void BrowserView::ShowDeveloperTools() {
  if (active_) ShowDeveloperToolsImpl();
}

Status BrowserView::AddHostObject(HostObject object) {
  if (!active_) return Error{"the browser is not running"};
  if (object.name.empty()) return Error{"a host object needs a name"};
  if (object.origin.empty()) return Error{"a host object needs the origin of the pages that may use it"};
  Status added = AddHostObjectImpl(object);
  if (!added) return added;
  // An object with the same name is replaced, which keeps names unique for NoteHostObjectCall.
  // This happens after the engine accepted the new one, so a refusal leaves the old record in
  // place.
  std::erase_if(hostObjects_, [&](const HostObject& o) { return o.name == object.name; });
  hostObjects_.push_back(std::move(object));
  return Status::Ok();
}

// A call must match both the id and the argument count: if method 3 takes two text parameters, a
// call to 3 with one argument is dropped without reaching invoke.
void BrowserView::NoteHostObjectCall(const std::string& objectName, int dispatchId,
                                     const std::vector<std::string>& args) {
  for (const HostObject& object : hostObjects_) {
    if (object.name != objectName) continue;
    const bool known = std::any_of(object.methods.begin(), object.methods.end(), [&](const HostObjectMethod& m) {
      return m.dispatchId == dispatchId && m.textParameters == static_cast<int>(args.size());
    });
    if (known && object.invoke) GuardedCall([&] { object.invoke(dispatchId, args); });
    return;
  }
}

// The title is stored before the handler runs, because handlers get no title argument and read it
// back from the view.
void BrowserView::NoteTitleChanged(const std::string& title) {
  title_ = title;
  if (events_.onTitleChanged) GuardedCall(events_.onTitleChanged);
}

void BrowserView::NoteContextMenu(ContextMenuRequest& request) {
  if (events_.onContextMenu) GuardedCall([&] { events_.onContextMenu(request); });
}

void BrowserView::NoteAcceleratorKey(KeyEvent& event) {
  if (events_.onAcceleratorKey) GuardedCall([&] { events_.onAcceleratorKey(event); });
}

// The handler fills in the request in place. If it returns a view already set to the requested
// address, as OpenPageTab does, no second load is started.
void BrowserView::NoteNewWindow(NewWindowRequest& request) {
  if (events_.onNewWindow) GuardedCall([&] { events_.onNewWindow(request); });
  // The view chosen to show the page loads it, unless the handler already sent it there.
  if (request.handled && request.newWindow && request.newWindow->Uri() != request.uri) {
    request.newWindow->SetUri(request.uri);
  }
}

void BrowserView::NoteDownload(DownloadRequest& request) {
  if (events_.onDownload) GuardedCall([&] { events_.onDownload(request); });
}

void BrowserView::NoteDownloadFinished(const DownloadResult& result) {
  if (events_.onDownloadFinished) GuardedCall([&] { events_.onDownloadFinished(result); });
}

// Assigns uri_ directly because the engine is already following the redirect; SetUri would start
// another navigation.
void BrowserView::NoteRedirected(const std::string& uri) {
  uri_ = uri;
  if (events_.onRedirected) GuardedCall([&] { events_.onRedirected(uri); });
}

void BrowserView::NoteScriptMessage(const ScriptMessage& message) {
  if (events_.onScriptMessage) GuardedCall([&] { events_.onScriptMessage(message); });
}

void BrowserView::NoteDomContentLoaded() {
  if (events_.onDomContentLoaded) GuardedCall(events_.onDomContentLoaded);
}

}  // namespace vela::platform
