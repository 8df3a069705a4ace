#include "platform/gtk/GtkEngineWarmup.h"

#include <utility>

namespace vela::gtk {

GObjectPtr<WebKitWebsiteDataManager> CreateDataManager(const platform::BrowserConfig& config) {
  if (config.privateMode || config.profileFolder.empty())
    return GObjectPtr<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new_ephemeral());
  const std::string& profile = config.profileFolder;
  const std::string cache = profile + "/Cache";
  return GObjectPtr<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new(
      "base-data-directory", profile.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

GtkEngineWarmup::GtkEngineWarmup(const platform::BrowserConfig& config)
    : privateMode_(config.privateMode), profileFolder_(config.profileFolder) {
  WarmEngine engine;
  engine.dataManager = CreateDataManager(config);
  engine.context =
      GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new_with_website_data_manager(engine.dataManager.get()));
  engine.relatedView =
      GObjectPtr<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(engine.context.get())));
  webkit_web_view_load_uri(engine.relatedView.get(), "about:blank");
  engine_ = std::move(engine);
}

std::optional<WarmEngine> GtkEngineWarmup::Take(const platform::BrowserConfig& config) {
  if (!engine_ || config.privateMode != privateMode_ || config.profileFolder != profileFolder_) return std::nullopt;
  return std::exchange(engine_, std::nullopt);
}

}  // namespace vela::gtk
