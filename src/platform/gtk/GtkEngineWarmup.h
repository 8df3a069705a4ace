// Starts the browser engine while the program still prepares its first page.
//
// WebKitGTK starts its web and network processes only when a page is first loaded, and has
// no public call to start them sooner. The warm-up creates the web context the first view
// will use and a hidden view on it that loads a blank page, which starts those processes
// while the program extracts its content and starts its web server. The first browser view
// with the same data folder takes the context and opens its page in the warm process (as a
// view related to the hidden one); the hidden view goes once the real page is asked for.
// It has no handlers and its own history, so nothing of it is ever reported or shown.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>

#include "platform/BrowserView.h"
#include "platform/gtk/GObjectPtr.h"

namespace vela::gtk {

// What the first view takes from the warm-up.
struct WarmEngine {
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitWebView> relatedView;  // the hidden view; released after the first load
};

class GtkEngineWarmup {
 public:
  explicit GtkEngineWarmup(const platform::BrowserConfig& config);

  // The warm context and view for a view of `config`, once: when its data folder and private
  // mode are those of the warm-up. Otherwise nothing, and the view starts its own engine.
  std::optional<WarmEngine> Take(const platform::BrowserConfig& config);

 private:
  bool privateMode_;
  std::string profileFolder_;
  std::optional<WarmEngine> engine_;
};

}  // namespace vela::gtk
