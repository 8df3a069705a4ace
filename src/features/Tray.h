// The main window's tray icon TrayIcon with its menu PopupMenu1: N_Show, N2, N_About, N_Exit.
// A click and the items run the main window's tray handlers. The platform icon is made the
// first time the tray is shown, so a program that never needs it starts none.
#pragma once

#include <memory>

#include "features/FormFeatures.h"

namespace vela {

// Command ids of the tray menu's items.
enum TrayMenuId : int { kTrayShow = 1, kTrayAbout = 2, kTrayExit = 3 };

// PopupMenu1 with the captions of the active language; `exitIcon` is the exit item's
// picture (PNG bytes, may be empty).
platform::Menu BuildTrayMenu(const TDataModule_Image& images, IMainForm& form, std::vector<uint8_t> exitIcon);

class Tray : public ITrayFeature {
 public:
  explicit Tray(const FeatureContext& context);
  ~Tray() override;
  void SetVisible(bool visible) override;
  void SetApplicationIcon() override;
  bool HostPresent() override;

 private:
  platform::TrayIcon& Icon();
  // Menu, tool tip and the application's icon (the MAINICON resource).
  void Refresh();

  FeatureContext ctx_;
  std::unique_ptr<platform::TrayIcon> icon_;
};

}  // namespace vela
