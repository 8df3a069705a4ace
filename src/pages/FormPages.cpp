// The main window's views: the handlers bound to each of them, the tab strip of tab mode and
// the answer to a page's new-window request.
#include <cctype>
#include <cstdio>

#include "window/uVela_Run_From.h"

namespace vela {

void TVela_Run_Form::AttachViewHandlers(platform::BrowserView& view, bool tabView) {
  platform::BrowserEvents events;
  events.onReady = [this, &view] { WebViewActive(view); };
  events.onDomContentLoaded = [this] { WebViewDomContentLoaded(); };
  events.onRedirected = [this, &view](const std::string& uri) { WebViewRedirected(view, uri); };
  events.onNewWindow = [this, &view](platform::NewWindowRequest& request) { WebViewNewWindowRequested(view, request); };
  events.onAcceleratorKey = [this, &view](platform::KeyEvent& event) { WebViewAcceleratorKeyPressed(view, event); };
  events.onContextMenu = [this, &view](platform::ContextMenuRequest& request) {
    WebViewContextMenuRequested(view, request);
  };
  events.onDownload = [this](platform::DownloadRequest& request) { WebViewDownloadStarting(request); };
  events.onDownloadFinished = [this](const platform::DownloadResult& result) { WebViewDownloadFinished(result); };
  if (tabView) {
    events.onTitleChanged = [this, &view] {
      if (PageControl_) PageControl_->WebViewDocumentTitleChanged(view);
    };
  }
  view.SetEvents(std::move(events));
}

void TVela_Run_Form::CreatePageControl(const std::string& startAddress) {
  PageControl_ = std::make_unique<TPageControl>(
      PageControlContext{.platform = ctx_.platform,
                         .window = *window_,
                         .pageFolder = PageFolder(),
                         .options = ctx_.options,
                         .attachHandlers = [this](platform::BrowserView& view) { AttachViewHandlers(view, true); },
                         .pageDestroyed = [this] { FormDestroy(); }});
  PageControl_->Strip().SetVisible(true);
  (void)PageControl_->OpenPageTab(startAddress);
}

std::string TVela_Run_Form::PageFolder() {
  if (!ctx_.pageBrowserFolder.empty()) return ctx_.pageBrowserFolder;
  if (!pageFolder_) pageFolder_ = PageBrowserFolder::Acquire(ctx_.appDataRoot, ctx_.options.EX_InprivateMode);
  return pageFolder_->Path();
}

void TVela_Run_Form::WebViewNewWindowRequested(platform::BrowserView& sender, platform::NewWindowRequest& request) {
  // The window name, its features and whether the user asked are not looked at.
  request.handled = true;
  request.newWindow = nullptr;
  const NewWindowTarget target = NewWindowTargetFor(request.uri, ownOrigin_, PageControl_ != nullptr);
  if (target == NewWindowTarget::kRefused) {
    // Nothing opens: a frame cannot make the program load a local file, inline content or a
    // script address in one of its views.
    std::fprintf(stderr, "A page asked for a new window at an address that is not opened: %s\n",
                 request.uri.substr(0, 200).c_str());
    return;
  }
  if (!PageControl_) {
    // One view only: the page asked for is shown in it.
    request.newWindow = WebView_.get();
    return;
  }
  platform::BrowserView* view = target == NewWindowTarget::kBlankTab ? nullptr : PageControl_->FindPageTab(request.uri);
  if (view) {
    view->SetUri(request.uri);  // shown again
    request.newWindow = view;
  } else {
    // A new tab made for this request: the engine hands it the request as the page made it.
    request.newWindow = PageControl_->OpenPageTab(request.uri, &sender);
  }
}

NewWindowTarget NewWindowTargetFor(const std::string& uri, const std::string& ownOrigin, bool tabMode) {
  const size_t colon = uri.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : uri.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "http" || scheme == "https") return NewWindowTarget::kShown;
  // The program's own origin (a URL-mode program showing local files).
  if (!ownOrigin.empty() && platform::OriginOf(uri) == ownOrigin) return NewWindowTarget::kShown;
  // window.open() without an address: an empty page its opener fills in, in a tab of its own.
  if (tabMode && (uri.empty() || uri == "about:blank")) return NewWindowTarget::kBlankTab;
  return NewWindowTarget::kRefused;
}

std::string ScriptObjectPathPrefix(const std::string& startAddress) {
  const size_t scheme = startAddress.find("://");
  if (scheme == std::string::npos) return {};
  const size_t path = startAddress.find('/', scheme + 3);
  if (path == std::string::npos) return "/";
  const size_t end = startAddress.find_first_of("?#", path);
  const size_t last = startAddress.rfind('/', end == std::string::npos ? std::string::npos : end - 1);
  return startAddress.substr(path, last - path + 1);
}

}  // namespace vela
