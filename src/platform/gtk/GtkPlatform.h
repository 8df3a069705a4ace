// The GTK 3 / WebKitGTK / X11 backend of the platform interfaces.
#pragma once

#include <memory>

#include "platform/Platform.h"
#include "platform/gtk/GtkDialogs.h"
#include "platform/gtk/GtkEngineWarmup.h"
#include "platform/gtk/GtkHotKeys.h"
#include "platform/gtk/GtkMessageBoxes.h"
#include "platform/gtk/GtkPowerActions.h"
#include "platform/gtk/GtkProcessLauncher.h"
#include "platform/gtk/ToolkitApplication.h"
#include "support/Result.h"

namespace vela::gtk {

class GtkPlatform : public platform::IPlatform {
 public:
  // Starts the toolkit (InitToolkit) and creates the application object. With `warmUp`,
  // the engine is started for that first view (WarmUpEngine) as soon as the display is
  // open, so that its processes start up while the rest is made.
  static Result<std::unique_ptr<GtkPlatform>> Create(const platform::BrowserConfig* warmUp = nullptr);

  platform::IApplication& Application() override { return *app_; }
  platform::IInstanceActivation& InstanceActivation() { return *app_; }
  platform::IMessageBoxes& MessageBoxes() override;
  platform::IProcessLauncher& Launcher() override { return launcher_; }
  platform::IDialogs& Dialogs() override;
  // X11 key grabs on an X11 display, the desktop portal's shortcuts elsewhere (Wayland).
  platform::IHotKeys& HotKeys() override;
  platform::IPowerActions& PowerActions() override { return power_; }
  std::unique_ptr<platform::TopLevelWindow> CreateTopLevelWindow(const std::string& caption, int outerWidth,
                                                                 int outerHeight) override;
  std::unique_ptr<platform::BrowserView> CreateBrowserView(platform::ViewHost& host,
                                                           const platform::BrowserConfig& config) override;
  std::unique_ptr<platform::TabStrip> CreateTabStrip(platform::TopLevelWindow& host) override;
  std::unique_ptr<platform::TrayIcon> CreateTrayIcon() override;

  // Starts the browser engine for the first view of `config` before that view exists
  // (GtkEngineWarmup); the first CreateBrowserView with the same data folder takes it.
  void WarmUpEngine(const platform::BrowserConfig& config);

  // A clear message when the engine is older than the shell supports; empty when it is fine.
  static std::string EngineVersionProblem();

 private:
  GtkPlatform() = default;
  std::unique_ptr<ToolkitApplication> app_;
  GtkMessageBoxes boxes_;
  GtkProcessLauncher launcher_;
  GtkDialogs dialogs_;
  std::unique_ptr<platform::IHotKeys> hotKeys_;
  GtkPowerActions power_;
  std::unique_ptr<GtkEngineWarmup> warmup_;
};

}  // namespace vela::gtk
