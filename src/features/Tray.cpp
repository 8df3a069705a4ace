#include "features/Tray.h"

#include "support/Helpers.h"
#include "support/Resources.h"

namespace vela {

namespace {
// The exit item's picture among the program's menu images.
constexpr char kExitImageResource[] = "exit48K";
}  // namespace

platform::Menu BuildTrayMenu(const TDataModule_Image& images, IMainForm& form, std::vector<uint8_t> exitIcon) {
  platform::Menu menu;
  menu.AddAction(
      {.id = kTrayShow, .label = images.Caption(CaptionId::kMenuShow), .handler = [&form] { form.N_ShowClick(); }});
  menu.AddSeparator();
  menu.AddAction(
      {.id = kTrayAbout, .label = images.Caption(CaptionId::kMenuAbout), .handler = [&form] { form.N_AboutClick(); }});
  menu.AddAction(
      {.id = kTrayExit, .label = images.Caption(CaptionId::kMenuExit), .icon = std::move(exitIcon), .handler = [&form] {
         form.N_ExitClick();
       }});
  return menu;
}

Tray::Tray(const FeatureContext& context) : ctx_(context) {}

Tray::~Tray() = default;

platform::TrayIcon& Tray::Icon() {
  if (!icon_) {
    icon_ = ctx_.platform.CreateTrayIcon();
    icon_->SetOnClick([this] { ctx_.form.TrayIconClick(); });
    Refresh();
  }
  return *icon_;
}

void Tray::Refresh() {
  // The captions follow the language, which the window's creation sets after this object
  // is made.
  std::vector<uint8_t> exitIcon;
  LoadResourceToBytes(ctx_.program.path, kExitImageResource, exitIcon);
  icon_->SetMenu(BuildTrayMenu(ctx_.images, ctx_.form, std::move(exitIcon)));
  icon_->SetToolTip(ctx_.options.EX_SoftName.empty() ? ctx_.options.EX_Title_String : ctx_.options.EX_SoftName);
  if (std::optional<std::vector<uint8_t>> png =
          LoadResourceFromFile(ctx_.program.path, kMainIconResourceName, ResourceType::Icon)) {
    icon_->SetIcon(std::move(*png));
  }
}

void Tray::SetVisible(bool visible) {
  if (!visible && !icon_) return;  // never shown: nothing to hide
  Icon().SetVisible(visible);
}

bool Tray::HostPresent() { return Icon().HostPresent(); }

void Tray::SetApplicationIcon() {
  if (icon_) Refresh();  // else given when the icon is made
}

}  // namespace vela
