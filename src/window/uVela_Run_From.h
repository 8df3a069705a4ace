// The main window: creation steps, window options, show/hide/close handling and the
// destroy handling that shuts the browser down and may delete its profile.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pages/PageControl.h"
#include "platform/Platform.h"
#include "startup/uOptions_Param.h"
#include "support/Folders.h"
#include "window/FormFeatures.h"
#include "window/WebServerStart.h"
#include "window/uDataModule_Image.h"

namespace vela {

// Command id of the title-bar menu entry that opens the about window.
inline constexpr int kAboutCommand = 2024;
// Design settings of the main window.
inline constexpr char kDesignCaption[] = "Vela_Run";
inline constexpr int kDesignWidth = 1272;
inline constexpr int kDesignHeight = 849;
// How long the destroy handling waits for the browser to let go of its files.
inline constexpr std::chrono::milliseconds kBrowserShutdownWait{500};

struct FormContext {
  platform::IPlatform& platform;
  TDataModule_Image& images;
  IWebServerControl& webServer;
  const OptionSet& options;
  SharedRunValues& run;
  ProgramLocation program;
  std::string appDataRoot;
  // The payload extraction step; the result is not looked at.
  std::function<bool(std::string& message)> extractPayload;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void()> scheduleRestart;  // see ElevationContext
  // Builds the tray, splash, about, placement, autostart, hot-key and update-check objects;
  // what it leaves empty (or all, without a factory) gets the program's own.
  FormFeaturesFactory features;
};

class TVela_Run_Form : public IMainForm {
 public:
  // Creates the (hidden) window and runs FormCreate.
  explicit TVela_Run_Form(FormContext context);
  // Runs FormDestroy.
  ~TVela_Run_Form() override;
  TVela_Run_Form(const TVela_Run_Form&) = delete;
  TVela_Run_Form& operator=(const TVela_Run_Form&) = delete;

  platform::TopLevelWindow& Window() override { return *window_; }
  // The window's own browser (always present in single-browser mode).
  platform::BrowserView* WebView() override { return WebView_.get(); }
  void ShowAboutWindow() override;
  bool Appended_Menu() const { return Appended_Menu_; }
  bool Showed_Flash() const { return Showed_Flash_; }

  // Brings the window back for a second start of the program: show, de-iconify, raise.
  void RestoreFromOtherInstance();

  // Handlers.
  bool ApplyWindowOptions();
  void FormShow();
  void ShowSplashOnce();
  void FormHide();
  bool FormCloseQuery();
  void FormClose();
  // Tray, taskbar button and exit (uVela_Run_From_Close.cpp).
  void TrayIconClick() override;
  void N_ShowClick() override;
  void N_AboutClick() override;
  void N_ExitClick() override;
  void HotKeyPressed(uint32_t hotKey, uint16_t index) override;
  void HideTaskbarButton();
  void ShowTaskbarButton();
  // Hides the window with its taskbar button into the tray, or minimises it where the
  // desktop has no tray (the close to the tray and the hot key's hide).
  void HideOrMinimize();
  bool AskExitPassword();
  // Asks which browsing data to clear and clears it from the profile of `sender` (the browser
  // whose key or menu asked; null: the window's own browser). Tab browsers share one profile.
  void ClearBrowsingCache(platform::BrowserView* sender = nullptr);
  uint8_t AskClearBrowsingData();
  void SystemCommand(int command);
  void WebViewActive(platform::BrowserView& sender);
  void WebViewDomContentLoaded();
  // Context menu and keys of every view (ContextMenu.cpp, AcceleratorKeys.cpp).
  void WebViewContextMenuRequested(platform::BrowserView& sender, platform::ContextMenuRequest& request);
  void WebViewAcceleratorKeyPressed(platform::BrowserView& sender, platform::KeyEvent& event);
  // New windows and tabs (pages/FormPages.cpp); the tab strip exists in tab mode only.
  void WebViewNewWindowRequested(platform::BrowserView& sender, platform::NewWindowRequest& request);
  TPageControl* PageControl() { return PageControl_.get(); }
  // Gives `view` the script object "Demo" when the options allow scripts to use it
  // (pages/uMyAutomation.cpp).
  void AddScriptHostObject(platform::BrowserView* view);

 private:
  void FormCreate();
  void CreateMainBrowser(const std::string& startAddress);
  // The handlers every view of the window reports to; `tabView` adds the title handler.
  void AttachViewHandlers(platform::BrowserView& view, bool tabView);
  void CreatePageControl(const std::string& startAddress);
  void FormDestroy();
  void ShowError(const std::string& text);
  // The Yes/No question of the exit confirmation; true for Yes.
  bool ConfirmExit(const std::string& text);
  // The placement save of an exit that goes ahead; false (the error shown) when it failed.
  bool SavePlacementForExit();

  FormContext ctx_;
  std::unique_ptr<platform::TopLevelWindow> window_;
  FormFeatures features_;
  std::unique_ptr<platform::BrowserView> WebView_;
  std::unique_ptr<TPageControl> PageControl_;
  std::string ownOrigin_;  // the origin of the program's own pages
  bool Appended_Menu_ = false;
  bool Showed_Flash_ = false;
  // Why the web server could not serve, for the page shown instead of the start address.
  ServeFailure serveFailure_ = ServeFailure::kNone;
  std::string serveError_;
};

}  // namespace vela
