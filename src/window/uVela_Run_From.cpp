#include "window/uVela_Run_From.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "window/BrowserSetup.h"

namespace vela {

namespace {
constexpr uint16_t kWebServerPort = 80;
}

TVela_Run_Form::TVela_Run_Form(FormContext context) : ctx_(std::move(context)) {
  window_ = ctx_.platform.CreateTopLevelWindow(kDesignCaption, kDesignWidth, kDesignHeight);
  platform::WindowEvents events;
  events.onShow = [this] { FormShow(); };
  events.onHide = [this] { FormHide(); };
  events.onCloseQuery = [this] { return FormCloseQuery(); };
  events.onClose = [this] { FormClose(); };
  // A window minimised for want of a tray is back: its tray icon goes, as at a show.
  events.onRestore = [this] { features_.tray->SetVisible(false); };
  window_->SetEvents(std::move(events));
  const FeatureContext featureContext{ctx_.platform, ctx_.options, ctx_.images,      ctx_.run,
                                      ctx_.program,  *this,        ctx_.appDataRoot, ctx_.scheduleRestart};
  if (ctx_.features) features_ = ctx_.features(featureContext);
  AddDefaultFeatures(features_, featureContext);
  FormCreate();
  // The tray icon is declared visible, so it shows from the window's creation until its
  // first show. It is made once the page has been asked for: its set-up (a bus
  // registration, its pictures) would otherwise hold up the first navigation while the
  // engine starts.
  features_.tray->SetVisible(true);
}

TVela_Run_Form::~TVela_Run_Form() {
  {
    std::lock_guard lock(serverRelay_->mutex);
    serverRelay_->app = nullptr;
    serverRelay_->form = nullptr;
  }
  FormDestroy();
  // The remaining tabs go with their page windows, each running the destroy handling again.
  PageControl_.reset();
  // No handler may run on a half-destroyed form; the features go before the window they use.
  window_->SetEvents({});
  features_ = {};
}

void TVela_Run_Form::FormCreate() {
  const OptionSet& o = ctx_.options;
  ctx_.images.SetActiveLanguage(o.EX_Language_ID);
  Appended_Menu_ = false;
  Showed_Flash_ = false;

  if (!o.EX_is_URL && ctx_.extractPayload) {
    std::string message;
    (void)ctx_.extractPayload(message);  // a failure is silent here
  }

  PrepareBrowserFolder(ctx_.appDataRoot, ctx_.program, ctx_.run);
  const bool serving = ApplyWindowOptions();

  // The start address only when this program's own server serves it: otherwise another
  // program holding the port could answer in its place. A page that says why instead.
  const std::string startAddress = serving || o.EX_is_URL
                                       ? StartAddressFor(o, ctx_.webServer.StartAddress())
                                       : ServeFailurePageAddress(serveFailure_, o.EX_Language_ID, serveError_);
  ownOrigin_ = platform::OriginOf(startAddress);
  // The program's own pages live under their run segment's folder; another program's pages
  // on the same local origin never get this program's script object.
  if (serving && !o.EX_is_URL) ownPathPrefix_ = ScriptObjectPathPrefix(startAddress);
  if (o.EX_Supports_API && ownOrigin_.empty()) {
    std::fprintf(stderr, "The start address %s has no origin pages could be told by: no page gets the script object\n",
                 startAddress.c_str());
  }
  if (o.EX_TabStyle) {
    CreatePageControl(startAddress);  // no view of the window's own: the first tab shows the page
  } else {
    CreateMainBrowser(startAddress);
  }

  // EX_Prevent_Screen_Capture: the display affinity on Windows; X11 and Wayland have no way to
  // keep a window out of screen captures, and the window stays as it is there.
  if (o.EX_Prevent_Screen_Capture) (void)window_->SetExcludedFromCapture(true);
  if (o.EX_Hotkey != 0) features_.hotKey->Register();
  features_.autostart->Sync();
}

bool TVela_Run_Form::ApplyWindowOptions() {
  const OptionSet& o = ctx_.options;
  ElevationContext elevation{ctx_.webServer,           ctx_.platform.MessageBoxes(),
                             ctx_.platform.Launcher(), ctx_.platform.Application(),
                             ctx_.program.path,        o.EX_Language_ID,
                             ctx_.scheduleRestart};
  {
    std::lock_guard lock(serverRelay_->mutex);
    serverRelay_->app = &ctx_.platform.Application();
    serverRelay_->form = this;
  }
  ctx_.webServer.SetSegmentLostHandler([relay = serverRelay_](const std::string& why) {
    std::lock_guard lock(relay->mutex);
    if (relay->app == nullptr) return;
    relay->app->Post([relay, why] {
      // On the user-interface thread, where the form is destroyed: still there or gone.
      if (relay->form != nullptr) relay->form->ShowSegmentTaken(why);
    });
  });
  if (!StartWebServerOrElevate(elevation, kWebServerPort, serveError_, &serveFailure_)) return false;

  platform::TopLevelWindow& w = *window_;
  w.SetOuterSize(o.EX_Init_Width, o.EX_init_Height);
  w.SetCenterOnFirstShow(o.EX_Init_Pos_Center);
  if (o.EX_Save_Window_Pos_Size) {
    if (std::optional<platform::Rect> stored = features_.placement->Load()) {
      w.SetPosition(stored->left, stored->top);
      w.SetOuterSize(stored->width, stored->height);
    }
  }
  w.SetBorder(o.EX_WindowResize ? platform::BorderStyle::kSizeable : platform::BorderStyle::kSingle);
  w.SetTopmost(o.EX_Keep_on_top);
  w.SetState(o.EX_LaunchMaximized ? platform::WindowState::kMaximized : platform::WindowState::kNormal);
  if (o.EX_Launch_Fullscreen) {
    w.SetBorder(platform::BorderStyle::kNone);
    w.SetState(platform::WindowState::kMaximized);
  }
  w.SetCaption(o.EX_Title_String);
  w.SetTitleButtons(o.EX_Title_MinButton, o.EX_Title_MaxButton);
  // An empty name leaves the window in the application-wide style; unknown names change nothing.
  const std::string& style =
      o.EX_Title_Theme.empty() ? ctx_.platform.Application().ApplicationStyle() : o.EX_Title_Theme;
  if (!style.empty()) (void)w.SetStyle(style);
  return true;
}

void TVela_Run_Form::ShowSegmentTaken(const std::string& why) {
  serveFailure_ = ServeFailure::kSegmentTaken;
  serveError_ = why;
  const std::string page = ServeFailurePageAddress(serveFailure_, ctx_.options.EX_Language_ID, why);
  // Every view that shows the program's own pages: their address may answer with another
  // program's pages now.
  auto replace = [&](platform::BrowserView* view) {
    if (view != nullptr && platform::OriginOf(view->Uri()) == ownOrigin_) view->SetUri(page);
  };
  replace(WebView_.get());
  if (PageControl_)
    for (int i = 0; i < PageControl_->TabCount(); ++i) replace(PageControl_->ViewOf(i));
}

void TVela_Run_Form::CreateMainBrowser(const std::string& startAddress) {
  WebView_ = ctx_.platform.CreateBrowserView(*window_, MainBrowserConfig(ctx_.options, ctx_.run.BrowserDataFolder));
  AttachViewHandlers(*WebView_, false);
  WebView_->SetUri(startAddress);
}

void TVela_Run_Form::FormShow() {
  const OptionSet& o = ctx_.options;
  if (o.EX_Create_Update) features_.updateCheck->CheckNewVersion();
  if (WebView_) {
    WebView_->SetVisible(true);
    Status started = WebView_->Activate();
    if (!started) {
      // The rest of this show is skipped; the window itself stays visible.
      ShowError(started.error());
      return;
    }
  }
  features_.tray->SetVisible(false);
  if (!Appended_Menu_) {
    window_->AppendToMenu({platform::MenuSeparator{}});
    if (o.EX_Language_ID == TDataModule_Image::kChinese || o.EX_Language_ID == TDataModule_Image::kEnglish) {
      window_->AppendToMenu({platform::MenuAction{.id = kAboutCommand,
                                                  .label = ctx_.images.Caption(CaptionId::kAboutPrefix) + o.EX_SoftName,
                                                  .handler = [this] { SystemCommand(kAboutCommand); }}});
    }
    Appended_Menu_ = true;
  }
  ShowSplashOnce();
  features_.tray->SetApplicationIcon();
}

void TVela_Run_Form::ShowSplashOnce() {
  if (!ctx_.options.EX_Include_SplashForm || Showed_Flash_) return;
  features_.splash->ShowModal();
  Showed_Flash_ = true;
}

void TVela_Run_Form::FormHide() { features_.tray->SetVisible(ctx_.options.EX_Minimize_to_Tray_on_Close); }

void TVela_Run_Form::FormClose() {
  // Closing the main window ends the program. The window goes off the screen at once: the
  // shutdown waits for the browsers that follow would otherwise leave it there unpainted.
  window_->Hide();
  ctx_.platform.Application().Terminate();
}

void TVela_Run_Form::SystemCommand(int command) {
  if (command == kAboutCommand) ShowAboutWindow();
}

void TVela_Run_Form::ShowAboutWindow() { features_.about->ShowModal(); }

void TVela_Run_Form::WebViewActive(platform::BrowserView& sender) {
  ApplyReadySettings(sender, ctx_.options);
  AddScriptHostObject(&sender);
}

void TVela_Run_Form::WebViewDomContentLoaded() {
  ctx_.run.PageLoaded = true;
  originSettled_ = true;
}

void TVela_Run_Form::WebViewRedirected(platform::BrowserView& sender, const std::string& uri) {
  // A configured site that sends its first page elsewhere (http to https, a bare domain to
  // www): its pages live at the address it ends at. Decided once, on the first load.
  if (!ctx_.options.EX_is_URL || originSettled_) return;
  std::string origin = platform::OriginOf(uri);
  if (origin.empty() || origin == ownOrigin_) return;
  ownOrigin_ = std::move(origin);
  AddScriptHostObject(&sender);  // replaces the object of the former origin before the document starts
}

void TVela_Run_Form::RestoreFromOtherInstance() { window_->Present(); }

void TVela_Run_Form::FormDestroy() {
  const std::string profile = ProfileFolderOf(ctx_.run.BrowserDataFolder);
  if (WebView_) WebView_->Deactivate();
  if (ctx_.sleep) ctx_.sleep(kBrowserShutdownWait);
  if (ctx_.options.EX_Clear_Data_on_Exit && !ctx_.run.BrowserDataFolder.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(profile, ec))) {
      std::filesystem::remove_all(profile, ec);  // what cannot be deleted stays; nothing is reported
      // The engine's network process lives as long as the program and may still write its
      // disk cache after the folder went: whatever reappears soon after is removed again.
      for (int pass = 0; pass < 5 && ctx_.sleep; ++pass) {
        ctx_.sleep(std::chrono::milliseconds(200));
        if (!std::filesystem::exists(std::filesystem::symlink_status(profile, ec))) continue;
        std::filesystem::remove_all(profile, ec);
      }
    }
  }
}

void TVela_Run_Form::ShowError(const std::string& text) {
  platform::MessageBoxRequest request;
  request.text = text;
  request.caption = window_->Caption();
  request.icon = platform::MessageIcon::kError;
  ctx_.platform.MessageBoxes().ShowMessage(request);
}

}  // namespace vela
