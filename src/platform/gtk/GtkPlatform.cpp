/*
 * Builds the GTK backend and hands out its services, windows and views. Create opens the toolkit
 * before it makes the object, so the other methods can count on an open display. Hot keys are made
 * on first use, while dialogs and message boxes take the application's style again at each
 * request. An engine started early waits in warmup_ until CreateBrowserView asks for it.
 */
#include "platform/gtk/GtkPlatform.h"

#include "platform/gtk/Compat.h"
#include "platform/gtk/GtkBrowserView.h"
#include "platform/gtk/GtkTabStrip.h"
#include "platform/gtk/GtkTopLevelWindow.h"
#include "platform/gtk/GtkTrayIcon.h"
#include "platform/gtk/PortalHotKeys.h"
#include "platform/gtk/Styles.h"
#include "platform/gtk/X11.h"

namespace vela::gtk {

Result<std::unique_ptr<GtkPlatform>> GtkPlatform::Create(const platform::BrowserConfig* warmUp) {
  Status opened = OpenToolkit();
  if (!opened) return Error{opened.error()};
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<GtkPlatform> platform(new GtkPlatform());
  if (warmUp) platform->WarmUpEngine(*warmUp);
  InstallStyleSheets();  // what InitToolkit adds to the open toolkit
  platform->app_ = std::make_unique<ToolkitApplication>();
  return platform;
}

platform::IHotKeys& GtkPlatform::HotKeys() {
  // The choice is made once and kept, so later calls return the same object.
  if (!hotKeys_) {
    if (IsX11Display()) {
      hotKeys_ = std::make_unique<GtkHotKeys>();
    } else {
      g_autoptr(GDBusConnection) bus = SessionBusIfAny();
      // The toolkit application set the program name to the application id.
      hotKeys_ = std::make_unique<PortalHotKeys>(bus, g_get_prgname() ? g_get_prgname() : "");
    }
  }
  return *hotKeys_;
}

platform::IMessageBoxes& GtkPlatform::MessageBoxes() {
  boxes_.SetStyle(app_->ApplicationStyle());
  return boxes_;
}

std::unique_ptr<platform::TopLevelWindow> GtkPlatform::CreateTopLevelWindow(const std::string& caption, int outerWidth,
                                                                            int outerHeight) {
  return std::make_unique<GtkTopLevelWindow>(caption, outerWidth, outerHeight);
}

platform::IDialogs& GtkPlatform::Dialogs() {
  dialogs_.SetStyle(app_->ApplicationStyle());
  return dialogs_;
}

std::unique_ptr<platform::BrowserView> GtkPlatform::CreateBrowserView(platform::ViewHost& host,
                                                                      const platform::BrowserConfig& config) {
  // Every view host of this backend (window, tab page) is a GtkViewHost.
  auto& gtkHost = dynamic_cast<GtkViewHost&>(host);
  // Stays empty when no warm-up was started, and the view is then created without one.
  std::optional<WarmEngine> warm;
  if (warmup_) warm = warmup_->Take(config);
  return std::make_unique<GtkBrowserView>(gtkHost.Content(), config, std::move(warm));
}

void GtkPlatform::WarmUpEngine(const platform::BrowserConfig& config) {
  // With an engine that is too old, warmup_ is left as it was. A second call replaces the earlier
  // warm-up.
  if (compat::WebKitIsRecentEnough()) warmup_ = std::make_unique<GtkEngineWarmup>(config);
}

std::unique_ptr<platform::TabStrip> GtkPlatform::CreateTabStrip(platform::TopLevelWindow& host) {
  // The cast is not checked: `host` has to be a window made by CreateTopLevelWindow.
  return std::make_unique<GtkTabStrip>(static_cast<GtkTopLevelWindow&>(host).Content());
}

// The namespace is needed: the bare name would find this method and call it again without end.
std::unique_ptr<platform::TrayIcon> GtkPlatform::CreateTrayIcon() { return gtk::CreateTrayIcon(); }

std::string GtkPlatform::EngineVersionProblem() {
  if (compat::WebKitIsRecentEnough()) return {};
  return "WebKitGTK " + std::to_string(compat::kMinWebKitMajor) + "." + std::to_string(compat::kMinWebKitMinor) +
         " or higher is required; this system has " + std::to_string(compat::WebKitMajor()) + "." +
         std::to_string(compat::WebKitMinor()) + ".";
}

}  // namespace vela::gtk
