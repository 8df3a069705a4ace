// Fakes of the platform interfaces: they record what the window classes ask for and let a
// test fire the events a user or the engine would cause.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace vela::test {

// Replaces the platform layer so that window code runs without a display or an engine.
// FakePlatform creates the windows, views, tab strips and tray icons, gives ownership to the
// caller and keeps a raw pointer to the newest of each. A test fires events through methods such
// as UserCloses, which call the Note methods of the base class; the Impl overrides record what the
// code asks for in return. Windows, views and tab strips write to one shared log, so their
// relative order can be checked, while the other fakes keep their own lists or counters. Results
// are set before the call that uses them.
class FakeWindow : public platform::TopLevelWindow {
 public:
  FakeWindow(const std::string& caption, int w, int h, std::vector<std::string>& log, platform::Rect workArea)
      : TopLevelWindow(caption, w, h), log_(log), workArea_(workArea) {}

  void UserCloses() { NoteCloseRequest(); }
  void UserRestores() { NoteMinimized(false); }
  void UserChoosesMenu(int id) { NoteMenuAction(id); }
  int ScalePercent() override { return scalePercent; }
  // The request is kept in a flag and not in the log, and it is reported as successful each time.
  bool SetExcludedFromCapture(bool exclude) override {
    excludedFromCapture = exclude;
    return true;
  }
  bool excludedFromCapture = false;
  platform::Rect lastBoundsImpl;
  int scalePercent = 100;
  bool positionsApply = true;

 protected:
  void SetCaptionImpl(const std::string& caption) override { log_.push_back("caption:" + caption); }
  void SetBoundsImpl(const platform::Rect& b) override {
    lastBoundsImpl = b;
    // The entry has the form left,top,width x height without spaces: a rectangle at 10,20 of 800
    // by 600 gives "bounds:10,20,800x600".
    log_.push_back("bounds:" + std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.width) +
                   "x" + std::to_string(b.height));
  }
  void SetBorderImpl(platform::BorderStyle border) override {
    log_.push_back(border == platform::BorderStyle::kSizeable ? "border:sizeable"
                   : border == platform::BorderStyle::kSingle ? "border:single"
                                                              : "border:none");
  }
  void SetStateImpl(platform::WindowState state) override {
    // Any state other than kMaximized is logged as normal.
    log_.push_back(state == platform::WindowState::kMaximized ? "state:maximized" : "state:normal");
  }
  void SetTopmostImpl(bool topmost) override { log_.push_back(topmost ? "topmost:on" : "topmost:off"); }
  void SetTitleButtonsImpl(bool min, bool max) override {
    // A missing button is logged as a dash, so a window with only the minimize button gives
    // "buttons:min,-".
    log_.push_back(std::string("buttons:") + (min ? "min" : "-") + "," + (max ? "max" : "-"));
  }
  void SetStyleImpl(const std::string& name) override { log_.push_back("style:" + name); }
  void MenuChangedImpl() override { log_.push_back("menu"); }
  void SetSkipTaskbarImpl(bool skip) override { log_.push_back(skip ? "taskbar:skip" : "taskbar:show"); }
  void ShowImpl() override { log_.push_back("show"); }
  void HideImpl() override { log_.push_back("hide"); }
  void PresentImpl() override { log_.push_back("present"); }
  void MinimizeImpl() override { log_.push_back("minimize"); }
  // The rectangle asked about is ignored. The work area was copied when the window was created, so
  // a later change to FakePlatform's workArea reaches only windows made after it.
  platform::Rect WorkAreaFor(const platform::Rect&) override { return workArea_; }
  bool PositionsApply() const override { return positionsApply; }

 private:
  // The log belongs to FakePlatform, which therefore has to outlive the window.
  std::vector<std::string>& log_;
  platform::Rect workArea_;
};

class FakeBrowser : public platform::BrowserView {
 public:
  FakeBrowser(const platform::BrowserConfig& config, std::vector<std::string>& log, Status startResult)
      : BrowserView(config), log_(log), startResult_(std::move(startResult)) {}
  void DomContentLoaded() { NoteDomContentLoaded(); }
  void TitleChanged(const std::string& title) { NoteTitleChanged(title); }
  void ShowsUri(const std::string& uri) { NoteUriChanged(uri); }
  // The server redirects the top frame's load to `uri`.
  void Redirected(const std::string& uri) { NoteRedirected(uri); }
  // The user asks for a context menu where the browser offers `stockItems`; returns what shows.
  platform::ContextMenuRequest UserOpensContextMenu(const platform::ContextInfo& context,
                                                    const std::vector<std::string>& stockItems) {
    // The request is a local object that the handler can edit. The stock items must be in it
    // before the handler runs, and it is returned only afterwards so that the test sees the edited
    // menu.
    platform::ContextMenuRequest request{context, {}};
    for (const std::string& name : stockItems) request.menu.AddStockItem(name);
    NoteContextMenu(request);
    return request;
  }
  platform::KeyEvent UserPressesKey(platform::KeyEvent event) {
    // The event is the fake's own copy; returning it shows the caller anything the handler changed
    // in it.
    NoteAcceleratorKey(event);
    return event;
  }
  platform::NewWindowRequest PageOpensWindow(platform::NewWindowRequest request) {
    NoteNewWindow(request);
    return request;
  }
  void PagePosts(const platform::ScriptMessage& message) { NoteScriptMessage(message); }
  // The engine starts a download and asks where it goes; returns what the handler decided.
  platform::DownloadRequest PageDownloads(platform::DownloadRequest request) {
    // The handler writes its decision into this copy, for example the destination, so the returned
    // request differs from the one passed in.
    NoteDownload(request);
    return request;
  }
  void DownloadEnds(const platform::DownloadResult& result) { NoteDownloadFinished(result); }
  // A script of an allowed frame calls a method of a host object.
  void PageCallsHostObject(const std::string& name, int dispatchId, const std::vector<std::string>& args = {}) {
    NoteHostObjectCall(name, dispatchId, args);
  }

  std::vector<uint32_t> clearedKinds;
  Status clearResult;
  std::vector<platform::HostObject> hostObjects;  // as the engine received them
  Status hostObjectResult;

 protected:
  Status StartEngineImpl() override {
    log_.push_back("engine:start");
    // The result was fixed when the view was created. To make the start fail, a test sets
    // browserStart in FakePlatform before the view exists.
    return startResult_;
  }
  void StopEngineImpl() override { log_.push_back("engine:stop"); }
  void NavigateImpl(const std::string& uri) override { log_.push_back("navigate:" + uri); }
  void SetVisibleImpl(bool visible) override { log_.push_back(visible ? "browser:visible" : "browser:hidden"); }
  // Settings leave no trace here, so a test cannot check them through the log.
  void ApplySettingsImpl(const platform::BrowserSettings&) override {}
  void ClearBrowsingDataImpl(uint32_t kinds, std::function<void(Status)> done) override {
    clearedKinds.push_back(kinds);
    // The callback runs before this call returns, so a caller must be ready for completion at
    // once. An empty callback is allowed and skipped.
    if (done) done(clearResult);
  }
  void ShowDeveloperToolsImpl() override { log_.push_back("devtools"); }
  Status AddHostObjectImpl(const platform::HostObject& object) override {
    log_.push_back("hostobject:" + object.name);
    // The log holds every attempt, but only an accepted object is kept; with a failing
    // hostObjectResult the list stays as it was.
    if (hostObjectResult) hostObjects.push_back(object);
    return hostObjectResult;
  }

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
  const std::string& ApplicationStyle() const override { return style; }
  void Run(platform::TopLevelWindow* mainWindow) override {
    // There is no main loop: Run shows the window and returns at once. It shows nothing when
    // Terminate came first or when no window is given.
    if (!terminated && mainWindow) mainWindow->Show();
  }
  void Terminate() override { terminated = true; }
  bool Terminated() const override { return terminated; }
  void Beep() override { beeps++; }
  // Nothing runs at this point; the task waits until the test calls RunPosted.
  void Post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  // Background tasks wait here until the test runs them (on its own thread).
  void RunInBackground(std::function<void()> task) override { background.push_back(std::move(task)); }
  void RunBackground() {
    while (!background.empty()) {
      // The task is taken out of the queue before it runs, so it can add further tasks, which are
      // run in this same loop. What it hands to Post goes to the other queue and needs a RunPosted
      // afterwards.
      std::function<void()> task = std::move(background.front());
      background.pop_front();
      task();
    }
  }
  // Runs what was posted, as the main loop would, until nothing is left.
  void RunPosted() {
    while (!posted.empty()) {
      // As in RunBackground, the task leaves the queue first. A task that posts itself again on
      // every run would keep this loop from ending.
      std::function<void()> task = std::move(posted.front());
      posted.pop_front();
      task();
    }
  }
  bool terminated = false;
  std::string style;
  int beeps = 0;
  std::deque<std::function<void()>> posted;
  std::deque<std::function<void()>> background;
};

// Records every request and answers with the next queued result (else the result of a
// window closed without a choice).
class FakeDialogs : public platform::IDialogs {
 public:
  platform::DialogResult ShowDialog(const platform::DialogRequest& request, platform::TopLevelWindow* owner) override {
    shown.push_back(request);
    owners.push_back(owner);
    // Answers are used first in, first out, without a look at the kind of request. A test has to
    // queue them in the order in which the dialogs open, each with the result type that its dialog
    // expects.
    if (!answers.empty()) {
      platform::DialogResult result = std::move(answers.front());
      answers.pop_front();
      return result;
    }
    // These two requests have their own result types, so an unanswered one gets an empty password
    // result or kNothing; any other request gets monostate.
    if (std::holds_alternative<platform::ExitPasswordRequest>(request)) return platform::ExitPasswordResult{};
    if (std::holds_alternative<platform::ClearBrowsingDataRequest>(request))
      return platform::ClearBrowsingChoice::kNothing;
    return std::monostate{};
  }
  std::vector<platform::DialogRequest> shown;
  std::vector<platform::TopLevelWindow*> owners;
  std::deque<platform::DialogResult> answers;
};

class FakeHotKeys : public platform::IHotKeys {
 public:
  bool Grab(uint32_t hotKey, uint16_t id) override {
    // A refused grab returns before it is recorded, so grabbed lists successes only. Repeated
    // grabs of one combination are listed each time.
    if (refuse) return false;
    grabbed.emplace_back(hotKey, id);
    return true;
  }
  void Release(uint16_t id) override { released.push_back(id); }
  // Ids from 0xC000 on, as a global atom table gives them.
  uint16_t AtomFor(const std::string& name) override {
    // emplace inserts only a name that is new, and the size is read before the insertion. The
    // first name gets 0xC000, the second 0xC001, and asking for the first again returns 0xC000.
    return atoms.emplace(name, static_cast<uint16_t>(0xC000 + atoms.size())).first->second;
  }
  std::map<std::string, uint16_t> atoms;
  void SetPressedHandler(std::function<void(uint32_t, uint16_t)> handler) override { pressed = std::move(handler); }
  void SetDescription(const std::string& text) override { description = text; }
  std::string description;
  // The user presses a grabbed combination.
  void UserPresses(uint32_t hotKey, uint16_t id) {
    // The handler may be empty, before one is set or after it has been cleared; the press is then
    // dropped. Whether the combination was really grabbed is not checked.
    if (pressed) pressed(hotKey, id);
  }
  bool refuse = false;
  std::vector<std::pair<uint32_t, uint16_t>> grabbed;
  std::vector<uint16_t> released;
  std::function<void(uint32_t, uint16_t)> pressed;
};

class FakePowerActions : public platform::IPowerActions {
 public:
  Status PowerOff() override { return Record("poweroff"); }
  Status Reboot() override { return Record("reboot"); }
  Status LogOff() override { return Record("logoff"); }
  std::vector<std::string> actions;
  Status result;

 private:
  Status Record(const char* action) {
    // The action is recorded even when result is set to a failure, so a test can check both the
    // attempt and the reaction to it.
    actions.push_back(action);
    return result;
  }
};

class FakeViewHost : public platform::ViewHost {};

class FakeTabStrip : public platform::TabStrip {
 public:
  explicit FakeTabStrip(std::vector<std::string>& log) : log_(log) {}
  void UserChoosesTab(int index) { NoteActiveChanged(index); }
  void UserPressesMouse(int index, platform::MouseButton button, bool doubleClick) {
    NoteMouseDown(index, button, doubleClick);
  }
  void UserClosesTab() { NoteCloseButton(); }

 protected:
  platform::ViewHost& AddTabImpl() override {
    log_.push_back("tab:add");
    // The hosts are held by pointer so that a reference returned for an earlier tab stays valid
    // when the vector grows.
    hosts_.push_back(std::make_unique<FakeViewHost>());
    return *hosts_.back();
  }
  void RemoveTabImpl(int index) override {
    log_.push_back("tab:remove:" + std::to_string(index));
    // The index must be that of an existing tab. Its host is destroyed here, and the hosts after
    // it move down by one, which keeps positions in the vector equal to tab indexes.
    hosts_.erase(hosts_.begin() + index);
  }
  void SetActiveImpl(int index) override { log_.push_back("tab:active:" + std::to_string(index)); }
  void SetCaptionImpl(int index, const std::string& caption) override {
    log_.push_back("tab:caption:" + std::to_string(index) + ":" + caption);
  }
  void SetVisibleImpl(bool visible) override { log_.push_back(visible ? "tabs:visible" : "tabs:hidden"); }
  // Colour changes are not recorded.
  void SetCaptionColourImpl(int, std::optional<platform::Rgb>) override {}
  void SetCloseButtonImpl(const platform::CloseButtonLook& look) override {
    // Index and visibility share one entry, for example "tab:closebutton:1:visible".
    log_.push_back("tab:closebutton:" + std::to_string(look.tabIndex) + (look.visible ? ":visible" : ":hidden"));
  }

 private:
  std::vector<std::string>& log_;
  std::vector<std::unique_ptr<FakeViewHost>> hosts_;
};

class FakeTrayIcon : public platform::TrayIcon {
 public:
  const char* BackendName() const override { return "fake"; }
  bool HostPresent() override { return hostPresent; }
  void UserClicks() { NoteClick(); }
  void UserChoosesMenu(int id) { NoteMenuAction(id); }
  int updates = 0;
  bool hostPresent = true;

 protected:
  // Updates are only counted and do not appear in the shared log, so their order against window
  // calls cannot be seen.
  void UpdateImpl() override { updates++; }
};

class FakeMessageBoxes : public platform::IMessageBoxes {
 public:
  platform::MessageResult ShowMessage(const platform::MessageBoxRequest& request) override {
    shown.push_back(request);
    // Unlike the queued dialog answers, this one is not used up: every box gets it until the test
    // changes it.
    return answer;
  }
  std::vector<platform::MessageBoxRequest> shown;
  platform::MessageResult answer = platform::MessageResult::kNo;
};

class FakeLauncher : public platform::IProcessLauncher {
 public:
  int RunAndWait(const std::vector<std::string>& argv) override {
    // Waited runs and spawned processes go to separate lists, so a test can tell which way a
    // program was started.
    ran.push_back(argv);
    return exitCode;
  }
  bool Spawn(const std::vector<std::string>& argv) override {
    spawned.push_back(argv);
    return spawnResult;
  }
  std::vector<std::vector<std::string>> ran, spawned;
  int exitCode = 0;
  bool spawnResult = true;
};

class FakePlatform : public platform::IPlatform {
 public:
  platform::IApplication& Application() override { return app; }
  platform::IMessageBoxes& MessageBoxes() override { return boxes; }
  platform::IProcessLauncher& Launcher() override { return launcher; }
  platform::IDialogs& Dialogs() override { return dialogs; }
  platform::IHotKeys& HotKeys() override { return hotKeys; }
  platform::IPowerActions& PowerActions() override { return power; }
  std::unique_ptr<platform::TopLevelWindow> CreateTopLevelWindow(const std::string& caption, int w, int h) override {
    auto window = std::make_unique<FakeWindow>(caption, w, h, log, workArea);
    // The pointer does not own the window. It is good only while the returned object lives, and
    // the next window created replaces it.
    lastWindow = window.get();
    return window;
  }
  std::unique_ptr<platform::BrowserView> CreateBrowserView(platform::ViewHost&,
                                                           const platform::BrowserConfig& config) override {
    // The entry is written before the view exists, so it comes ahead of anything the view logs
    // itself.
    log.push_back("browser:create");
    auto view = std::make_unique<FakeBrowser>(config, log, browserStart);
    lastBrowser = view.get();
    return view;
  }
  std::unique_ptr<platform::TabStrip> CreateTabStrip(platform::TopLevelWindow&) override {
    auto strip = std::make_unique<FakeTabStrip>(log);
    lastTabStrip = strip.get();
    return strip;
  }
  std::unique_ptr<platform::TrayIcon> CreateTrayIcon() override {
    auto tray = std::make_unique<FakeTrayIcon>();
    lastTrayIcon = tray.get();
    return tray;
  }

  // Windows, views and tab strips keep references to this vector. Clearing or assigning it leaves
  // those references valid, but the platform object must stay where it is while they live.
  std::vector<std::string> log;
  platform::Rect workArea{0, 0, 1920, 1040};
  Status browserStart;
  FakeApplication app;
  FakeMessageBoxes boxes;
  FakeLauncher launcher;
  FakeDialogs dialogs;
  FakeHotKeys hotKeys;
  FakePowerActions power;
  FakeWindow* lastWindow = nullptr;
  FakeBrowser* lastBrowser = nullptr;
  FakeTabStrip* lastTabStrip = nullptr;
  FakeTrayIcon* lastTrayIcon = nullptr;
};

}  // namespace vela::test
