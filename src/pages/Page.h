// The page window of one tab (TFormPage): a borderless window filling its tab, holding one
// browser view that keeps its data in the shared page-window browser folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "startup/uOptions_Param.h"

namespace vela {

struct PageWindowContext {
  platform::IPlatform& platform;
  platform::ViewHost& parent;  // the tab page
  std::string browserFolder;   // the tab views' browser folder
  const OptionSet& options;
};

class TFormPage {
 public:
  // The creation handler: Create_WebView.
  explicit TFormPage(PageWindowContext context);
  // Destroys the view and its browser, then runs the destroy notification.
  ~TFormPage();
  TFormPage(const TFormPage&) = delete;
  TFormPage& operator=(const TFormPage&) = delete;

  platform::BrowserView* WebView() { return WebView_.get(); }
  // Bound by the tab operation to the main window's destroy handling.
  void SetOnDestroy(std::function<void()> onDestroy) { onDestroy_ = std::move(onDestroy); }

  // The show handler: starts the view's browser. A failure is told in a message box
  // ("出错啦"); the page stays, empty.
  void Initialize();

 private:
  void Create_WebView();

  PageWindowContext ctx_;
  std::unique_ptr<platform::BrowserView> WebView_;
  std::function<void()> onDestroy_;
};

}  // namespace vela
