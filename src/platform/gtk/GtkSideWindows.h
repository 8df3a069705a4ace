// The side windows of the program on GTK, one function per dialog request kind; each shows
// its window modally and returns when it has closed.
#pragma once

#include <string>

#include "platform/Dialogs.h"

namespace vela::gtk {

void ShowWhatsNewWindow(const platform::WhatsNewRequest& request, platform::TopLevelWindow* owner,
                        const std::string& style);
void ShowDownloadWindow(const platform::DownloadProgressRequest& request, platform::TopLevelWindow* owner,
                        const std::string& style);
void ShowAboutWindow(const platform::AboutRequest& request, platform::TopLevelWindow* owner, const std::string& style);
void ShowSplashWindow(const platform::SplashRequest& request, const std::string& style);

}  // namespace vela::gtk
