// Process entry of the shell: start-up rules, the three top-level objects, the main loop and
// the orderly end.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/RegistrationSwitches.h"
#include "content/Payload.h"
#include "content/PortReservation.h"
#include "content/uTMS_WebServer.h"
#include "features/UpdateCheck.h"
#include "pages/PageBrowserFolder.h"
#include "platform/ErrorHandler.h"
#include "platform/VisualStyles.h"
#include "platform/gtk/GtkPlatform.h"
#include "startup/InstanceBlock.h"
#include "startup/OptionBlob.h"
#include "startup/ProgramNameRule.h"
#include "support/Folders.h"
#include "support/Log.h"
#include "window/BrowserSetup.h"
#include "window/WebServerStart.h"
#include "window/uDataModule_Image.h"
#include "window/uVela_Run_From.h"

namespace {

using vela::platform::MessageBoxRequest;
using vela::platform::MessageIcon;

// The web-server module as the main window sees it.
class WebServerControl : public vela::IWebServerControl {
 public:
  explicit WebServerControl(vela::TDataModule_WebServer& server) : server_(server) {}
  bool StartWebServer(std::string& errmsg, uint16_t port) override { return server_.StartWebServer(errmsg, port); }
  std::string StartAddress() const override { return server_.StartAddress(); }
  void SetSegmentLostHandler(std::function<void(const std::string&)> handler) override {
    server_.SetSegmentLostHandler(std::move(handler));
  }
  vela::ServeFailure LastStartFailure() const override {
    using F = vela::HttpService::Failure;
    switch (server_.LastStartFailure()) {
      case F::kNone:
        return vela::ServeFailure::kNone;
      case F::kNoRights:
        return vela::ServeFailure::kNoRights;
      case F::kPortHeld:
        return vela::ServeFailure::kPortHeld;
      case F::kRouterRefused:
        return vela::ServeFailure::kRouterRefused;
      default:
        return vela::ServeFailure::kOther;
    }
  }

 private:
  vela::TDataModule_WebServer& server_;
};

// A message box before the application object exists (it needs the toolkit only).
void ShowEarlyMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  if (!vela::gtk::InitToolkit()) return;
  vela::gtk::GtkMessageBoxes boxes;
  boxes.ShowMessage(MessageBoxRequest{text, caption, icon});
}

int Run() {
  const vela::ProgramLocation& program = vela::CurrentProgram();

  // 1. The single-instance block, on every start.
  vela::InstanceBlock instanceBlock = vela::InstanceBlock::Open(vela::kInstanceBlockName);

  // 2. The option set. Fatal conversion errors end start-up before any window exists.
  vela::Result<vela::OptionSet> loaded = vela::LoadOptionSetFromProgram(program.path);
  if (!loaded) {
    std::fprintf(stderr, "%s: %s\n", program.fileName.c_str(), loaded.error().c_str());
    ShowEarlyMessage(loaded.error(), program.fileName, MessageIcon::kError);
    return 1;
  }
  const vela::OptionSet options = std::move(loaded).value();

  // 3. The program-name rule.
  const vela::ProgramNameDecision nameRule = vela::CheckProgramName(options, program.fileName);
  if (!nameRule.proceed) {
    if (nameRule.showMessage) ShowEarlyMessage(nameRule.text, nameRule.caption, MessageIcon::kWarning);
    return 0;
  }

  // 4. The application object. The browser engine starts its processes as soon as the
  // display is open; they start up while the application object and the main window are
  // made, the content is extracted and the web server starts, and the main window's view
  // takes them over. A program under the single-instance rule may still hand over to a
  // running copy and end, so it starts the engine only after that rule.
  // In tab mode the first page shows in a tab, whose view keeps its data in the tabs' folder
  // of this run: the engine warms up on that one (the window's own profile stays unused).
  std::unique_ptr<vela::PageBrowserFolder> pageFolder;
  if (options.EX_TabStyle) pageFolder = vela::PageBrowserFolder::Acquire(vela::AppDataRoot(), options.EX_InprivateMode);
  const vela::platform::BrowserConfig browserConfig =
      pageFolder ? vela::PageBrowserConfig(options, pageFolder->Path())
                 : vela::MainBrowserConfig(options, vela::BrowserFolderPath(vela::AppDataRoot(), program));
  vela::Result<std::unique_ptr<vela::gtk::GtkPlatform>> created =
      vela::gtk::GtkPlatform::Create(options.EX_SingleInstance ? nullptr : &browserConfig);
  if (!created) {
    std::fprintf(stderr, "%s: %s\n", program.fileName.c_str(), created.error().c_str());
    return 1;
  }
  vela::gtk::GtkPlatform& platform = **created;
  vela::platform::IApplication& app = platform.Application();
  vela::platform::SetDefaultErrorHandler([&platform, &program](const std::string& text) {
    platform.MessageBoxes().ShowMessage(MessageBoxRequest{text, program.fileName, MessageIcon::kError});
  });
  if (std::string problem = vela::gtk::GtkPlatform::EngineVersionProblem(); !problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", program.fileName.c_str(), problem.c_str());
    platform.MessageBoxes().ShowMessage(MessageBoxRequest{problem, program.fileName, MessageIcon::kError});
    return 1;
  }

  // 5. The single-instance rule.
  vela::platform::IInstanceActivation& activation = platform.InstanceActivation();
  if (options.EX_SingleInstance) {
    vela::InstancePeer peer{[&activation](uint64_t h) { return activation.IsLiveInstance(h); },
                            [&activation](uint64_t h) { activation.SendRestore(h); }};
    if (instanceBlock.ActivatePreviousInstance(activation.OwnHandle(), peer)) return 0;
  }

  // 6. The application-wide style.
  if (!app.SetApplicationStyle(vela::platform::kStyleSky)) {
    platform.MessageBoxes().ShowMessage(MessageBoxRequest{
        std::string("Style \"") + vela::platform::kStyleSky + "\" not found", program.fileName, MessageIcon::kError});
  }

  if (options.EX_SingleInstance) platform.WarmUpEngine(browserConfig);

  // 7. The three objects, in this order; 8. the main loop; 9. the end in reverse order.
  bool restartAfterExit = false;
  {
    auto images = std::make_unique<vela::TDataModule_Image>();
    // The server reads the archive where it lies, appended to the program file: no copy of
    // it is made, and a replaced program is read anew.
    auto webServer = std::make_unique<vela::TDataModule_WebServer>(
        vela::ContentArchiveLocation::InProgram(program.path), vela::WebServerEnvironment{});
    WebServerControl serverControl(*webServer);
    std::unique_ptr<vela::TVela_Run_Form> form;
    vela::platform::GuardedCall([&] {
      form = std::make_unique<vela::TVela_Run_Form>(vela::FormContext{
          .platform = platform,
          .images = *images,
          .webServer = serverControl,
          .options = options,
          .run = vela::RunValues(),
          .program = program,
          .appDataRoot = vela::AppDataRoot(),
          .extractPayload = [&options](std::string& message) { return vela::ExtractAppendedPayload(options, message); },
          .sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); },
          .scheduleRestart = [&restartAfterExit] { restartAfterExit = true; },
          .features = {},
          .pageBrowserFolder = pageFolder ? pageFolder->Path() : std::string()});
    });
    if (form) {
      activation.SetRestoreHandler([&form] { form->RestoreFromOtherInstance(); });
      app.Run(&form->Window());
      activation.SetRestoreHandler({});
    }
    form.reset();
    webServer.reset();
    images.reset();
  }
  // The hidden application window goes before a restarted copy looks for a registered instance.
  created.value().reset();
  instanceBlock.Close();
  if (restartAfterExit) {
    // The new program is in place; when it cannot be started the user is told so, and the
    // exit code says the run did not end as planned.
    vela::gtk::GtkProcessLauncher launcher;
    return vela::RestartUpdatedProgram(launcher, program.path, options.EX_Language_ID,
                                       [&program](const std::string& text) {
                                         std::fprintf(stderr, "%s: cannot start the updated program %s\n",
                                                      program.fileName.c_str(), program.path.c_str());
                                         ShowEarlyMessage(text, program.fileName, MessageIcon::kError);
                                       });
  }
  return 0;
}

// The switches that install or remove the port-80 router; they end here, before any
// toolkit starts. They change the machine, so they need root.
int RunReservationSwitch(std::string_view which) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "%s needs administrator rights: pkexec %s %s\n", std::string(which).c_str(),
                 vela::CurrentProgram().path.c_str(), std::string(which).c_str());
    return 1;
  }
  vela::Status done = which == vela::kReserveUrlOnlySwitch ? vela::ReserveUrl() : vela::RemoveUrlReservation();
  if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
  return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing needs registering with the system here: a registration switch ends at once.
  if (vela::HasRegistrationSwitch(argc, argv)) return 0;
  if (argc == 2 && (std::string_view(argv[1]) == vela::kReserveUrlOnlySwitch ||
                    std::string_view(argv[1]) == vela::kRemoveUrlReservationSwitch))
    return RunReservationSwitch(argv[1]);

  vela::GlobalLog();  // the log object exists before everything else and outlives it
  return Run();
}
