// The GTK 3 / WebKitGTK / X11 backend of the platform interfaces.
#pragma once

#include <memory>

#include "platform/Platform.h"
#include "platform/gtk/GtkApplication.h"
#include "platform/gtk/GtkMessageBoxes.h"
#include "platform/gtk/GtkProcessLauncher.h"
#include "support/Result.h"

namespace vela::gtk {

class GtkPlatform : public platform::IPlatform {
 public:
  // Starts the toolkit (InitToolkit) and creates the application object.
  static Result<std::unique_ptr<GtkPlatform>> Create();

  platform::IApplication& Application() override { return *app_; }
  platform::IInstanceActivation& InstanceActivation() { return *app_; }
  platform::IMessageBoxes& MessageBoxes() override;
  platform::IProcessLauncher& Launcher() override { return launcher_; }
  std::unique_ptr<platform::TopLevelWindow> CreateTopLevelWindow(const std::string& caption, int outerWidth,
                                                                 int outerHeight) override;
  std::unique_ptr<platform::BrowserView> CreateBrowserView(platform::TopLevelWindow& host,
                                                           const platform::BrowserConfig& config) override;

  // A clear message when the engine is older than the shell supports; empty when it is fine.
  static std::string EngineVersionProblem();

 private:
  GtkPlatform() = default;
  std::unique_ptr<GtkApplication> app_;
  GtkMessageBoxes boxes_;
  GtkProcessLauncher launcher_;
};

}  // namespace vela::gtk
