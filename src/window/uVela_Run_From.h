// The main window: creation steps, window options, show/hide/close handling and the
// destroy handling that shuts the browser down and may delete its profile.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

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
  void SystemCommand(int command);
  void WebViewActive(platform::BrowserView& sender);
  void WebViewDomContentLoaded();

 private:
  void FormCreate();
  void CreateMainBrowser(const std::string& startAddress);
  void FormDestroy();
  void ShowError(const std::string& text);

  FormContext ctx_;
  std::unique_ptr<platform::TopLevelWindow> window_;
  FormFeatures features_;
  std::unique_ptr<platform::BrowserView> WebView_;
  bool Appended_Menu_ = false;
  bool Showed_Flash_ = false;
};

}  // namespace vela
