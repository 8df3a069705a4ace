#include "platform/gtk/SharedWebContexts.h"

#include <map>

namespace vela::gtk {

namespace {

// Live contexts by folder; an entry goes when its context is finalised. User-interface
// thread only.
std::map<std::string, WebKitWebContext*>& Live() {
  static auto* live = new std::map<std::string, WebKitWebContext*>();
  return *live;
}

void Forget(gpointer folder, GObject* context) {
  auto* key = static_cast<std::string*>(folder);
  auto found = Live().find(*key);
  if (found != Live().end() && G_OBJECT(found->second) == context) Live().erase(found);
  delete key;
}

}  // namespace

GObjectPtr<WebKitWebContext> WebContextForFolder(const std::string& profileFolder) {
  if (auto found = Live().find(profileFolder); found != Live().end()) {
    return GObjectPtr<WebKitWebContext>::Retain(found->second);
  }
  const std::string cache = profileFolder + "/Cache";
  GObjectPtr<WebKitWebsiteDataManager> manager =
      GObjectPtr<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new(
          "base-data-directory", profileFolder.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context =
      GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  Live()[profileFolder] = context.get();
  g_object_weak_ref(G_OBJECT(context.get()), &Forget, new std::string(profileFolder));
  return context;
}

GObjectPtr<WebKitWebContext> WebContextFor(const platform::BrowserConfig& config) {
  if (!config.privateMode && !config.profileFolder.empty()) return WebContextForFolder(config.profileFolder);
  // One throw-away session for every private view of the program, so a login in one tab is
  // known in the next; it ends with the last of them. (No folder name is empty.)
  const std::string key;
  if (auto found = Live().find(key); found != Live().end()) return GObjectPtr<WebKitWebContext>::Retain(found->second);
  GObjectPtr<WebKitWebsiteDataManager> ephemeral =
      GObjectPtr<WebKitWebsiteDataManager>::Adopt(webkit_website_data_manager_new_ephemeral());
  GObjectPtr<WebKitWebContext> context =
      GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new_with_website_data_manager(ephemeral.get()));
  Live()[key] = context.get();
  g_object_weak_ref(G_OBJECT(context.get()), &Forget, new std::string(key));
  return context;
}

}  // namespace vela::gtk
