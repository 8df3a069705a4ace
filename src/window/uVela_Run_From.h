// The main window: creation steps, window options, show/hide/close handling and the
// destroy handling that shuts the browser down and may delete its profile.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "features/FormFeatures.h"
#include "pages/PageBrowserFolder.h"
#include "pages/PageControl.h"
#include "platform/Platform.h"
#include "startup/uOptions_Param.h"
#include "support/Folders.h"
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

// Where a page's new-window request for an address goes.
enum class NewWindowTarget {
  kShown,     // http(s) or the program's own origin: shown in the main view or a tab
  kBlankTab,  // an empty page a script opened to fill in itself: a new tab (tab mode only)
  kRefused,   // any other scheme (file:, data:, javascript:...): nothing opens
};
// The folder of the program's own pages on the local server: the start address's path up to
// its last "/" ("/PAGEHOST/<segment>/").
std::string ScriptObjectPathPrefix(const std::string& startAddress);

NewWindowTarget NewWindowTargetFor(const std::string& uri, const std::string& ownOrigin, bool tabMode);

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
  // Tab mode: the tab views' browser folder taken for this run before the engine warmed up
  // on it (PageBrowserFolder). Empty: the form takes one when it makes its tabs.
  std::string pageBrowserFolder;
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
  // whose key or menu asked, a view of this window; null: the window's own browser, in tab
  // mode the current tab's).
  // Private tabs each keep their data apart, so the tab that asked is the one cleared.
  void ClearBrowsingCache(platform::BrowserView* sender = nullptr);
  // The same after the current event has been delivered; asks once however often it is
  // called before it runs (a view gone meanwhile counts as null).
  void PostClearBrowsingCache(platform::BrowserView* sender);
  // The close request after the current event has been delivered, once.
  void PostCloseRequest();
  uint8_t AskClearBrowsingData();
  void SystemCommand(int command);
  void WebViewActive(platform::BrowserView& sender);
  void WebViewDomContentLoaded();
  // The top frame of `sender` was redirected before its document started.
  void WebViewRedirected(platform::BrowserView& sender, const std::string& uri);
  // Context menu and keys of every view (ContextMenu.cpp, AcceleratorKeys.cpp).
  void WebViewContextMenuRequested(platform::BrowserView& sender, platform::ContextMenuRequest& request);
  void WebViewAcceleratorKeyPressed(platform::BrowserView& sender, platform::KeyEvent& event);
  // Downloads of every view (Downloads.cpp): where to save, and a failure told.
  void WebViewDownloadStarting(platform::DownloadRequest& request);
  void WebViewDownloadFinished(const platform::DownloadResult& result);
  // New windows and tabs (pages/FormPages.cpp); the tab strip exists in tab mode only.
  void WebViewNewWindowRequested(platform::BrowserView& sender, platform::NewWindowRequest& request);
  TPageControl* PageControl() { return PageControl_.get(); }
  // Gives `view` the script object "Demo" when the options allow scripts to use it
  // (features/uMyAutomation.cpp).
  void AddScriptHostObject(platform::BrowserView* view);

 private:
  void FormCreate();
  void CreateMainBrowser(const std::string& startAddress);
  // The handlers every view of the window reports to; `tabView` adds the title handler.
  void AttachViewHandlers(platform::BrowserView& view, bool tabView);
  void CreatePageControl(const std::string& startAddress);
  // The tab views' browser folder of this run.
  std::string PageFolder();
  void FormDestroy();
  void ShowError(const std::string& text);
  // The Yes/No question of the exit confirmation; true for Yes.
  bool ConfirmExit(const std::string& text);
  // The placement save of an exit that goes ahead; false (the error shown) when it failed.
  bool SavePlacementForExit();
  // `view` when it is still a view of this window, else null.
  platform::BrowserView* LiveView(platform::BrowserView* view);

  FormContext ctx_;
  std::unique_ptr<platform::TopLevelWindow> window_;
  FormFeatures features_;
  std::unique_ptr<platform::BrowserView> WebView_;
  std::unique_ptr<PageBrowserFolder> pageFolder_;  // taken by the form itself (declared first: goes last)
  std::unique_ptr<TPageControl> PageControl_;
  std::string ownOrigin_;       // the origin of the program's own pages
  std::string ownPathPrefix_;   // their folder on that origin ("/PAGEHOST/<segment>/"); empty: any
  bool originSettled_ = false;  // the first page has loaded: redirects no longer move the origin
  bool Appended_Menu_ = false;
  bool Showed_Flash_ = false;
  bool closePosted_ = false;  // a close request waits to run
  bool clearPosted_ = false;  // a clearing dialog waits to open
  // Why the web server could not serve, for the page shown instead of the start address.
  ServeFailure serveFailure_ = ServeFailure::kNone;
  std::string serveError_;
  // The way from the server's thread to this form: the application to post to while the
  // form lives, none after (the destructor clears it).
  struct ServerRelay {
    std::mutex mutex;
    platform::IApplication* app = nullptr;
    TVela_Run_Form* form = nullptr;
  };
  std::shared_ptr<ServerRelay> serverRelay_ = std::make_shared<ServerRelay>();
  // The server lost its address: the failure page replaces the program's own pages.
  void ShowSegmentTaken(const std::string& why);
};

}  // namespace vela
