// The main window's views: the handlers bound to each of them, the tab strip of tab mode and
// the answer to a page's new-window request.
#include "window/uVela_Run_From.h"

namespace vela {

void TVela_Run_Form::AttachViewHandlers(platform::BrowserView& view, bool tabView) {
  platform::BrowserEvents events;
  events.onReady = [this, &view] { WebViewActive(view); };
  events.onDomContentLoaded = [this] { WebViewDomContentLoaded(); };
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
                         .appDataRoot = ctx_.appDataRoot,
                         .options = ctx_.options,
                         .attachHandlers = [this](platform::BrowserView& view) { AttachViewHandlers(view, true); },
                         .pageDestroyed = [this] { FormDestroy(); }});
  PageControl_->Strip().SetVisible(true);
  (void)PageControl_->OpenPageTab(startAddress);
}

void TVela_Run_Form::WebViewNewWindowRequested(platform::BrowserView&, platform::NewWindowRequest& request) {
  // The window name, its features and whether the user asked are not looked at.
  if (!PageControl_) {
    // One view only: the page asked for is shown in it.
    request.newWindow = WebView_.get();
    request.handled = true;
    return;
  }
  platform::BrowserView* view = PageControl_->FindPageTab(request.uri);
  if (view) {
    view->SetUri(request.uri);  // shown again
    request.newWindow = view;
  } else {
    // A new tab was opened for the address and loads it itself.
    (void)PageControl_->OpenPageTab(request.uri);
    request.newWindow = nullptr;
  }
  request.handled = true;
}

}  // namespace vela
