// The pieces that attach to the main window: tray icon, splash, about window, placement,
// autostart, hot key and update check. The main window owns one object of each, built from
// the platform and the options by a factory, and calls it at the points of its handlers;
// tests give a factory of fakes; what a factory leaves empty gets the program's own
// (AddDefaultFeatures).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Platform.h"
#include "startup/uOptions_Param.h"
#include "support/Folders.h"
#include "window/uDataModule_Image.h"

namespace vela {

// What the features may ask of the main window.
class IMainForm {
 public:
  virtual ~IMainForm() = default;
  virtual platform::TopLevelWindow& Window() = 0;
  // The window's own browser; null in tab mode.
  virtual platform::BrowserView* WebView() = 0;
  // Opens the about window (the title-bar, context and tray menus' about command).
  virtual void ShowAboutWindow() = 0;
  // The tray icon's click and its menu's items.
  virtual void TrayIconClick() = 0;
  virtual void N_ShowClick() = 0;
  virtual void N_AboutClick() = 0;
  virtual void N_ExitClick() = 0;
  // The global hot key was pressed (the hot-key component's OnHotKeyPressed).
  virtual void HotKeyPressed(uint32_t hotKey, uint16_t index) = 0;
};

// The tray icon and its menu (N_Show, N2, N_About, N_Exit).
class ITrayFeature {
 public:
  virtual ~ITrayFeature() = default;
  virtual void SetVisible(bool visible) = 0;
  // Gives the tray icon the application's icon (every show of the main window).
  virtual void SetApplicationIcon() = 0;
  // Whether the desktop has a tray that shows the icon now; hiding into a tray that does
  // not exist would leave the program unreachable.
  virtual bool HostPresent() = 0;
};

// The stored left, top, width and height of the main window.
class IPlacementFeature {
 public:
  virtual ~IPlacementFeature() = default;
  virtual std::optional<platform::Rect> Load() = 0;
  // Writes the current bounds; an error when the file cannot be written.
  virtual Status Save() = 0;
};

// The autostart entry, kept in line with EX_Autostartonboot.
class IAutostartFeature {
 public:
  virtual ~IAutostartFeature() = default;
  virtual void Sync() = 0;
};

// The global hot key of EX_Hotkey, which hides and shows the main window.
class IHotKeyFeature {
 public:
  virtual ~IHotKeyFeature() = default;
  virtual void Register() = 0;
};

// The new-version check, started at every show when EX_Create_Update is set.
class IUpdateCheckFeature {
 public:
  virtual ~IUpdateCheckFeature() = default;
  virtual void CheckNewVersion() = 0;
};

// The splash window, shown modally once per run.
class ISplashFeature {
 public:
  virtual ~ISplashFeature() = default;
  virtual void ShowModal() = 0;
};

class IAboutFeature {
 public:
  virtual ~IAboutFeature() = default;
  virtual void ShowModal() = 0;
};

// What every feature is built from.
struct FeatureContext {
  platform::IPlatform& platform;
  const OptionSet& options;
  TDataModule_Image& images;
  SharedRunValues& run;
  const ProgramLocation& program;
  IMainForm& form;
  // The user's application-data root ($XDG_CONFIG_HOME, else $HOME/.config).
  const std::string& appDataRoot;
  // Starts the program's file again once the windows have closed (after an update).
  std::function<void()> scheduleRestart;
};

struct FormFeatures {
  std::unique_ptr<ITrayFeature> tray;
  std::unique_ptr<IPlacementFeature> placement;
  std::unique_ptr<IAutostartFeature> autostart;
  std::unique_ptr<IHotKeyFeature> hotKey;
  std::unique_ptr<IUpdateCheckFeature> updateCheck;
  std::unique_ptr<ISplashFeature> splash;
  std::unique_ptr<IAboutFeature> about;
};

// Builds the features; what it leaves empty gets the program's own (AddDefaultFeatures).
using FormFeaturesFactory = std::function<FormFeatures(const FeatureContext&)>;

// Gives every feature `features` lacks the program's own.
void AddDefaultFeatures(FormFeatures& features, const FeatureContext& context);

}  // namespace vela
