/*
 * The constructor loads a blank page in a view on the context for the given configuration, and
 * Take later hands both over at most once, comparing the stored private mode and profile folder
 * first.
 */
#include "platform/gtk/GtkEngineWarmup.h"

#include <utility>

#include "platform/gtk/SharedWebContexts.h"

namespace vela::gtk {

GtkEngineWarmup::GtkEngineWarmup(const platform::BrowserConfig& config)
    : privateMode_(config.privateMode), profileFolder_(config.profileFolder) {
  WarmEngine engine;
  engine.context = WebContextFor(config);
  engine.relatedView =
      GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(engine.context.get())));
  webkit_web_view_load_uri(engine.relatedView.get(), "about:blank");
  engine_ = std::move(engine);
}

std::optional<WarmEngine> GtkEngineWarmup::Take(const platform::BrowserConfig& config) {
  if (!engine_ || config.privateMode != privateMode_ || config.profileFolder != profileFolder_) return std::nullopt;
  // The exchange empties engine_; a plain move would leave the optional engaged, and a second Take
  // would return moved-from pointers.
  return std::exchange(engine_, std::nullopt);
}

}  // namespace vela::gtk
