// Views of one process that keep their data in the same folder (every tab's view uses the
// shared page folder) share one engine context and its data manager: two data managers on
// one folder would have two network processes write the same cookie and storage files.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/BrowserView.h"
#include "platform/gtk/GObjectPtr.h"

namespace vela::gtk {

// The context keeping its data in `profileFolder` (its cache in profileFolder + "/Cache"):
// the one already alive in this process, else a new one. It lives while a view holds it.
GObjectPtr<WebKitWebContext> WebContextForFolder(const std::string& profileFolder);

// The context a view of `config` uses: in private mode or without a profile folder the
// process's one context with ephemeral data (shared by all such views while one lives), else
// the profile folder's shared one.
GObjectPtr<WebKitWebContext> WebContextFor(const platform::BrowserConfig& config);

}  // namespace vela::gtk
