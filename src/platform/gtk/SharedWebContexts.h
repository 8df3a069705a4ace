// Views of one process that keep their data in the same folder (every tab's view uses the
// shared page folder) share one engine context and its data manager: two data managers on
// one folder would have two network processes write the same cookie and storage files.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/GObjectPtr.h"

namespace vela::gtk {

// The context keeping its data in `profileFolder` (its cache in profileFolder + "/Cache"):
// the one already alive in this process, else a new one. It lives while a view holds it.
GObjectPtr<WebKitWebContext> WebContextForFolder(const std::string& profileFolder);

}  // namespace vela::gtk
