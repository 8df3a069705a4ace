// The factory of platform objects the window classes use. The GTK backend implements it for
// the program; tests give a fake.
#pragma once

#include <memory>

#include "platform/Application.h"
#include "platform/BrowserView.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessLauncher.h"
#include "platform/TopLevelWindow.h"

namespace vela::platform {

class IPlatform {
 public:
  virtual ~IPlatform() = default;

  virtual IApplication& Application() = 0;
  virtual IMessageBoxes& MessageBoxes() = 0;
  virtual IProcessLauncher& Launcher() = 0;

  // A hidden top-level window with the design settings.
  virtual std::unique_ptr<TopLevelWindow> CreateTopLevelWindow(const std::string& caption, int outerWidth,
                                                               int outerHeight) = 0;
  // A hidden, inactive browser view that fills `host`'s client area.
  virtual std::unique_ptr<BrowserView> CreateBrowserView(TopLevelWindow& host, const BrowserConfig& config) = 0;
};

}  // namespace vela::platform
