#include "platform/gtk/GtkPlatform.h"

#include "platform/gtk/Compat.h"
#include "platform/gtk/GtkBrowserView.h"
#include "platform/gtk/GtkTopLevelWindow.h"

namespace vela::gtk {

Result<std::unique_ptr<GtkPlatform>> GtkPlatform::Create() {
  Status started = InitToolkit();
  if (!started) return Error{started.error()};
  std::unique_ptr<GtkPlatform> platform(new GtkPlatform());
  platform->app_ = std::make_unique<GtkApplication>();
  return platform;
}

platform::IMessageBoxes& GtkPlatform::MessageBoxes() {
  boxes_.SetStyle(app_->ApplicationStyle());
  return boxes_;
}

std::unique_ptr<platform::TopLevelWindow> GtkPlatform::CreateTopLevelWindow(const std::string& caption, int outerWidth,
                                                                            int outerHeight) {
  return std::make_unique<GtkTopLevelWindow>(caption, outerWidth, outerHeight);
}

std::unique_ptr<platform::BrowserView> GtkPlatform::CreateBrowserView(platform::TopLevelWindow& host,
                                                                      const platform::BrowserConfig& config) {
  // Every window of this backend is a GtkTopLevelWindow.
  auto& window = static_cast<GtkTopLevelWindow&>(host);
  return std::make_unique<GtkBrowserView>(window.Content(), config);
}

std::string GtkPlatform::EngineVersionProblem() {
  if (compat::WebKitIsRecentEnough()) return {};
  return "WebKitGTK " + std::to_string(compat::kMinWebKitMajor) + "." + std::to_string(compat::kMinWebKitMinor) +
         " or higher is required; this system has " + std::to_string(compat::WebKitMajor()) + "." +
         std::to_string(compat::WebKitMinor()) + ".";
}

}  // namespace vela::gtk
