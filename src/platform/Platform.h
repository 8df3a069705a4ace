// The factory of platform objects the window classes use. The GTK backend implements it for
// the program; tests give a fake.
#pragma once

#include <memory>

#include "platform/Application.h"
#include "platform/BrowserView.h"
#include "platform/Dialogs.h"
#include "platform/HotKeys.h"
#include "platform/MessageBoxes.h"
#include "platform/PowerActions.h"
#include "platform/ProcessLauncher.h"
#include "platform/TabStrip.h"
#include "platform/TopLevelWindow.h"
#include "platform/TrayIcon.h"

namespace vela::platform {

class IPlatform {
 public:
  virtual ~IPlatform() = default;

  virtual IApplication& Application() = 0;
  virtual IMessageBoxes& MessageBoxes() = 0;
  virtual IProcessLauncher& Launcher() = 0;
  virtual IDialogs& Dialogs() = 0;
  virtual IHotKeys& HotKeys() = 0;
  virtual IPowerActions& PowerActions() = 0;

  // A hidden top-level window with the design settings.
  virtual std::unique_ptr<TopLevelWindow> CreateTopLevelWindow(const std::string& caption, int outerWidth,
                                                               int outerHeight) = 0;
  // A hidden, inactive browser view that fills `host` (a window's client area or a tab).
  virtual std::unique_ptr<BrowserView> CreateBrowserView(ViewHost& host, const BrowserConfig& config) = 0;
  // A hidden tab strip without tabs that fills `host`'s client area.
  virtual std::unique_ptr<TabStrip> CreateTabStrip(TopLevelWindow& host) = 0;
  // A hidden tray icon on the backend the desktop offers (StatusNotifierItem when a host
  // watches for such items, else XEmbed).
  virtual std::unique_ptr<TrayIcon> CreateTrayIcon() = 0;
};

}  // namespace vela::platform
