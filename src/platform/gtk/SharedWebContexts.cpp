#include "platform/gtk/SharedWebContexts.h"

#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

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

// A proxy the desktop's settings name for plain addresses: a GNOME manual proxy, or the
// usual environment variables. Automatic set-ups (a PAC file, WPAD) are left to the engine.
bool ProxyConfigured() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  g_autoptr(GSettingsSchema) schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  if (!schema) return false;
  GObjectPtr<GSettings> settings = GObjectPtr<GSettings>::Adopt(g_settings_new("org.gnome.system.proxy"));
  g_autofree char* mode = g_settings_get_string(settings.get(), "mode");
  return mode && std::string_view(mode) == "manual";
}

// The hosts the desktop already exempts (GNOME's list, no_proxy), added to `hosts`.
void AddSystemExemptions(std::vector<std::string>& hosts) {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    g_auto(GStrv) parts = g_strsplit(value, ",", -1);
    for (char** part = parts; *part; part++) {
      g_strstrip(*part);
      if (**part) hosts.emplace_back(*part);
    }
  }
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  g_autoptr(GSettingsSchema) schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
  if (!schema) return;
  GObjectPtr<GSettings> settings = GObjectPtr<GSettings>::Adopt(g_settings_new("org.gnome.system.proxy"));
  g_auto(GStrv) ignored = g_settings_get_strv(settings.get(), "ignore-hosts");
  for (char** host = ignored; host && *host; host++) hosts.emplace_back(*host);
}

// The proxy the system's resolver gives for an ordinary address of `scheme`; empty: direct.
std::string SystemProxyFor(const char* address) {
  g_auto(GStrv) proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), address, nullptr, nullptr);
  if (!proxies || !proxies[0] || std::string_view(proxies[0]) == "direct://") return {};
  return proxies[0];
}

// The program's own pages are on loopback: no request to localhost, 127.0.0.0/8 or ::1 goes
// through a proxy, whatever the desktop's proxy settings say. Where a proxy is in effect, the
// engine gets it with loopback (and the system's own exemptions) left out; else it keeps the
// system's settings untouched.
void KeepLoopbackDirect(WebKitWebsiteDataManager* manager) {
  if (!ProxyConfigured()) return;
  const std::string http = SystemProxyFor("http://www.example.com/");
  const std::string https = SystemProxyFor("https://www.example.com/");
  if (http.empty() && https.empty()) return;
  std::vector<std::string> hosts = {"localhost", "127.0.0.0/8", "::1"};
  AddSystemExemptions(hosts);
  std::vector<const char*> ignore;
  for (const std::string& host : hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(http.empty() ? nullptr : http.c_str(), ignore.data());
  if (https != http)
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", https.empty() ? "direct://" : https.c_str());
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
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
  KeepLoopbackDirect(manager.get());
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
  KeepLoopbackDirect(ephemeral.get());
  GObjectPtr<WebKitWebContext> context =
      GObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new_with_website_data_manager(ephemeral.get()));
  Live()[key] = context.get();
  g_object_weak_ref(G_OBJECT(context.get()), &Forget, new std::string(key));
  return context;
}

}  // namespace vela::gtk
