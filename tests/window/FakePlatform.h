// Fakes of the platform interfaces: they record what the window classes ask for and let a
// test fire the events a user or the engine would cause.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace vela::test {

class FakeWindow : public platform::TopLevelWindow {
 public:
  FakeWindow(const std::string& caption, int w, int h, std::vector<std::string>& log, platform::Rect workArea)
      : TopLevelWindow(caption, w, h), log_(log), workArea_(workArea) {}

  void UserCloses() { NoteCloseRequest(); }
  void UserChoosesMenu(int command) { NoteSystemCommand(command); }
  platform::Rect lastBoundsImpl;

 protected:
  void SetCaptionImpl(const std::string& caption) override { log_.push_back("caption:" + caption); }
  void SetBoundsImpl(const platform::Rect& b) override {
    lastBoundsImpl = b;
    log_.push_back("bounds:" + std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.width) +
                   "x" + std::to_string(b.height));
  }
  void SetBorderImpl(platform::BorderStyle border) override {
    log_.push_back(border == platform::BorderStyle::kSizeable ? "border:sizeable"
                   : border == platform::BorderStyle::kSingle ? "border:single"
                                                              : "border:none");
  }
  void SetStateImpl(platform::WindowState state) override {
    log_.push_back(state == platform::WindowState::kMaximized ? "state:maximized" : "state:normal");
  }
  void SetTopmostImpl(bool topmost) override { log_.push_back(topmost ? "topmost:on" : "topmost:off"); }
  void SetTitleButtonsImpl(bool min, bool max) override {
    log_.push_back(std::string("buttons:") + (min ? "min" : "-") + "," + (max ? "max" : "-"));
  }
  void SetStyleImpl(const std::string& name) override { log_.push_back("style:" + name); }
  void MenuChangedImpl() override { log_.push_back("menu"); }
  void ShowImpl() override { log_.push_back("show"); }
  void HideImpl() override { log_.push_back("hide"); }
  void PresentImpl() override { log_.push_back("present"); }
  platform::Rect WorkAreaFor(const platform::Rect&) override { return workArea_; }

 private:
  std::vector<std::string>& log_;
  platform::Rect workArea_;
};

class FakeBrowser : public platform::BrowserView {
 public:
  FakeBrowser(const platform::BrowserConfig& config, std::vector<std::string>& log, Status startResult)
      : BrowserView(config), log_(log), startResult_(std::move(startResult)) {}
  void DomContentLoaded() { NoteDomContentLoaded(); }

 protected:
  Status StartEngineImpl() override {
    log_.push_back("engine:start");
    return startResult_;
  }
  void StopEngineImpl() override { log_.push_back("engine:stop"); }
  void NavigateImpl(const std::string& uri) override { log_.push_back("navigate:" + uri); }
  void SetVisibleImpl(bool visible) override { log_.push_back(visible ? "browser:visible" : "browser:hidden"); }
  void ApplySettingsImpl(const platform::BrowserSettings&) override {}

 private:
  std::vector<std::string>& log_;
  Status startResult_;
};

class FakeApplication : public platform::IApplication {
 public:
  bool SetApplicationStyle(const std::string& name) override {
    style = name;
    return true;
  }
  void Run(platform::TopLevelWindow* mainWindow) override {
    if (!terminated && mainWindow) mainWindow->Show();
  }
  void Terminate() override { terminated = true; }
  bool Terminated() const override { return terminated; }
  bool terminated = false;
  std::string style;
};

class FakeMessageBoxes : public platform::IMessageBoxes {
 public:
  platform::MessageResult ShowMessage(const platform::MessageBoxRequest& request) override {
    shown.push_back(request);
    return answer;
  }
  std::vector<platform::MessageBoxRequest> shown;
  platform::MessageResult answer = platform::MessageResult::kNo;
};

class FakeLauncher : public platform::IProcessLauncher {
 public:
  int RunAndWait(const std::vector<std::string>& argv) override {
    ran.push_back(argv);
    return exitCode;
  }
  bool Spawn(const std::vector<std::string>& argv) override {
    spawned.push_back(argv);
    return true;
  }
  std::vector<std::vector<std::string>> ran, spawned;
  int exitCode = 0;
};

class FakePlatform : public platform::IPlatform {
 public:
  platform::IApplication& Application() override { return app; }
  platform::IMessageBoxes& MessageBoxes() override { return boxes; }
  platform::IProcessLauncher& Launcher() override { return launcher; }
  std::unique_ptr<platform::TopLevelWindow> CreateTopLevelWindow(const std::string& caption, int w, int h) override {
    auto window = std::make_unique<FakeWindow>(caption, w, h, log, workArea);
    lastWindow = window.get();
    return window;
  }
  std::unique_ptr<platform::BrowserView> CreateBrowserView(platform::TopLevelWindow&,
                                                           const platform::BrowserConfig& config) override {
    log.push_back("browser:create");
    auto view = std::make_unique<FakeBrowser>(config, log, browserStart);
    lastBrowser = view.get();
    return view;
  }

  std::vector<std::string> log;
  platform::Rect workArea{0, 0, 1920, 1040};
  Status browserStart;
  FakeApplication app;
  FakeMessageBoxes boxes;
  FakeLauncher launcher;
  FakeWindow* lastWindow = nullptr;
  FakeBrowser* lastBrowser = nullptr;
};

}  // namespace vela::test
