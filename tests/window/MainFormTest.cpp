// The main window's creation, window options, show/hide/close and destroy handling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "FormFixture.h"
#include "window/BrowserSetup.h"
#include "window/uVela_Run_From.h"

namespace vela {
namespace {

using platform::BorderStyle;
using platform::WindowState;
using ::testing::ElementsAre;

// Builds the main form on the fixture's fake platform, server and features, and checks window
// state, message boxes and the order of logged calls. A test sets options and the fakes' answers
// before MakeForm, because construction already acts on them. Show and Hide then drive the work
// tied to visibility, and resetting the form runs the destroy handling. Forms made in a loop share
// the fixture's fakes and counters, so a loop clears whatever it counts.
class MainFormTest : public test::FormFixture {
 protected:
  MainFormTest() {
    // Resizing and both title buttons start switched on, so a test shows the effect of one of
    // these options by turning it off.
    options.EX_WindowResize = true;
    options.EX_Title_MinButton = true;
    options.EX_Title_MaxButton = true;
    options.EX_SoftName = "Demo App";
  }

  // A form whose payload extractions and scheduled restarts are counted.
  std::unique_ptr<TVela_Run_Form> MakeForm() {
    FormContext context = Context();
    // Both callbacks capture the fixture, so a form must not outlive the test that made it. This
    // one reports success, which lets the form go on to its normal start page.
    context.extractPayload = [this](std::string& message) {
      extractions++;
      message = "ok";
      return true;
    };
    context.scheduleRestart = [this] { restartsScheduled++; };
    // The qualifier is needed: this class's MakeForm hides the base one that takes a context.
    return FormFixture::MakeForm(std::move(context));
  }

  // The log entries after the first one equal to `from`.
  std::vector<std::string> LogAfter(const std::string& from) const {
    // Searches from the front, so with repeated entries the result starts after the first of them.
    // A missing entry and one that ends the log both give an empty list.
    auto it = std::find(platform.log.begin(), platform.log.end(), from);
    return it == platform.log.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, platform.log.end());
  }

  // The helpers only count up. A loop that expects a count per form has to reset it, as the
  // elevation test does.
  int extractions = 0;
  int restartsScheduled = 0;
};

TEST_F(MainFormTest, WindowOptionsAreAppliedInOrderAfterTheServerStarts) {
  options.EX_Keep_on_top = true;
  options.EX_Title_Theme = "Carbon";
  options.EX_Title_MaxButton = false;
  auto form = MakeForm();
  EXPECT_THAT(server.ports, ElementsAre(80));
  // The whole log is compared, so an extra or moved call fails too. The "-" in "buttons:min,-" is
  // the maximise button switched off above, and the browser is created only after the window
  // options are applied.
  EXPECT_THAT(platform.log, ElementsAre("bounds:0,0,1024x768", "border:sizeable", "topmost:on", "state:normal",
                                        "caption:Demo", "buttons:min,-", "style:Carbon", "browser:create"));
  EXPECT_EQ(form->Window().Style(), "Carbon");
}

TEST_F(MainFormTest, WindowStyleIsTheThemeOrTheApplicationsStyle) {
  // An empty theme falls back to the application's style, while an unknown one does not: "Bogus"
  // with "Sky" gives "Windows", not "Sky".
  struct Row {
    std::string theme, applicationStyle, expected;
  } rows[] = {
      {"", "Sky", "Sky"},          {"Carbon", "Sky", "Carbon"}, {"Windows", "Sky", "Windows"},
      {"", "", "Windows"},  // no application-wide style could be set: the plain look
      {"Bogus", "Sky", "Windows"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("theme '" + row.theme + "', application style '" + row.applicationStyle + "'");
    options.EX_Title_Theme = row.theme;
    platform.app.style = row.applicationStyle;
    auto form = MakeForm();
    EXPECT_EQ(form->Window().Style(), row.expected);
  }
}

TEST_F(MainFormTest, FullScreenOverridesBorderAndMaximised) {
  // Full screen is a maximised window without a border. In the last row resize=false alone would
  // give kSingle, yet fullscreen=true makes it kNone.
  struct Row {
    bool resize, maximized, fullscreen;
    BorderStyle border;
    WindowState state;
  } rows[] = {
      {true, false, false, BorderStyle::kSizeable, WindowState::kNormal},
      {false, false, false, BorderStyle::kSingle, WindowState::kNormal},
      {true, true, false, BorderStyle::kSizeable, WindowState::kMaximized},
      {true, false, true, BorderStyle::kNone, WindowState::kMaximized},
      {false, true, true, BorderStyle::kNone, WindowState::kMaximized},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "resize=" << row.resize << " maximized=" << row.maximized
                                      << " fullscreen=" << row.fullscreen);
    options.EX_WindowResize = row.resize;
    options.EX_LaunchMaximized = row.maximized;
    options.EX_Launch_Fullscreen = row.fullscreen;
    auto form = MakeForm();
    EXPECT_EQ(form->Window().Border(), row.border);
    EXPECT_EQ(form->Window().State(), row.state);
  }
}

TEST_F(MainFormTest, PreventScreenCaptureAsksTheWindowToStayOutOfCaptures) {
  for (bool prevent : {false, true}) {
    SCOPED_TRACE(prevent);
    options.EX_Prevent_Screen_Capture = prevent;
    auto form = MakeForm();
    // lastWindow belongs to the form made in this round, which lives until the round ends. The
    // false round shows that capture is left alone unless asked for.
    EXPECT_EQ(platform.lastWindow->excludedFromCapture, prevent);
  }
}

TEST_F(MainFormTest, CentringAtFirstShowOverridesTheStoredPlacementPosition) {
  options.EX_Init_Pos_Center = true;
  options.EX_Save_Window_Pos_Size = true;
  features.storedPlacement = platform::Rect{50, 60, 800, 600};
  // The work area starts at 30, so the vertical centre is measured from there and not from the top
  // of the screen.
  platform.workArea = {0, 30, 1920, 1050};
  auto form = MakeForm();
  EXPECT_EQ(form->Window().Bounds().left, 50);  // stored until shown
  form->Window().Show();
  platform::Rect b = form->Window().Bounds();
  // With the stored 800x600 size this is 560, and the top below is 30 + 225 = 255. Only the
  // position is replaced; the stored size stays.
  EXPECT_EQ(b.left, (1920 - 800) / 2);
  EXPECT_EQ(b.top, 30 + (1050 - 600) / 2);
  EXPECT_EQ(b.width, 800);
  EXPECT_EQ(b.height, 600);

  // Later shows keep the window where it is.
  form->Window().Hide();
  // This position differs from both the stored and the centred one, so centring or loading again
  // on the second show would be noticed.
  form->Window().SetPosition(5, 6);
  form->Window().Show();
  EXPECT_EQ(form->Window().Bounds().left, 5);
  EXPECT_EQ(form->Window().Bounds().top, 6);
}

TEST_F(MainFormTest, WithoutCentringTheStoredPlacementIsKept) {
  options.EX_Save_Window_Pos_Size = true;
  features.storedPlacement = platform::Rect{50, 60, 800, 600};
  auto form = MakeForm();
  // The same stored placement as in the test above, but without centring the first show must not
  // move the window.
  form->Window().Show();
  platform::Rect b = form->Window().Bounds();
  EXPECT_EQ(b.left, 50);
  EXPECT_EQ(b.top, 60);
  EXPECT_EQ(b.width, 800);
}

TEST_F(MainFormTest, ServerFailureKeepsTheDesignSettings) {
  server.ok = false;
  // The options are chosen to differ from the design settings, so each check below fails if an
  // option is applied although the server did not start.
  options.EX_Launch_Fullscreen = true;
  options.EX_Init_Pos_Center = true;
  options.EX_Title_MinButton = false;
  options.EX_Title_Theme = "Sky";
  platform.boxes.answer = platform::MessageResult::kNo;
  auto form = MakeForm();
  platform::TopLevelWindow& w = form->Window();
  EXPECT_EQ(w.Caption(), "Vela_Run");
  EXPECT_EQ(w.Bounds().left, 0);
  EXPECT_EQ(w.Bounds().top, 0);
  // The design size, as opposed to the 1024x768 logged when the server starts.
  EXPECT_EQ(w.Bounds().width, 1272);
  EXPECT_EQ(w.Bounds().height, 849);
  EXPECT_EQ(w.Border(), BorderStyle::kSizeable);
  EXPECT_EQ(w.State(), WindowState::kNormal);
  EXPECT_TRUE(w.MinimizeButton());
  EXPECT_TRUE(w.MaximizeButton());
  EXPECT_EQ(w.Style(), "Windows");
  EXPECT_FALSE(w.CenterOnFirstShow());
  // The question was asked; "No" leaves the program running without elevation.
  ASSERT_EQ(platform.boxes.shown.size(), 1u);
  EXPECT_EQ(platform.boxes.shown[0].caption, "Information");
  EXPECT_TRUE(platform.launcher.ran.empty());
  EXPECT_FALSE(platform.app.terminated);
  // The browser shows a local page instead of a start address nobody of ours serves.
  ASSERT_NE(form->WebView(), nullptr);
  EXPECT_TRUE(form->WebView()->Uri().starts_with("data:text/html;charset=utf-8,")) << form->WebView()->Uri();
}

// Percent-decoded, for reading a data: page.
std::string DecodedPage(const std::string& uri) {
  std::string out;
  // The page follows the first comma of the address. Without a comma find gives npos, and adding 1
  // wraps to 0, so the whole text is decoded.
  for (size_t i = uri.find(',') + 1; i < uri.size(); ++i) {
    // A "%" needs two characters after it; one too near the end is copied as it stands. "%41"
    // becomes "A", and std::stoi throws if the first character is no hex digit.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      out += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own step moves past the last of them.
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

TEST_F(MainFormTest, FailedServerShowsWhyAndAsksOnlyWhenElevationCanHelp) {
  server.ok = false;
  platform.boxes.answer = platform::MessageResult::kNo;
  struct Row {
    // Only kNoRights asks, since elevation cannot free a port held by another program. Languages 0
    // and 1 expect Chinese text, 2 and 3 English.
    ServeFailure failure;
    int language;
    bool asks;
    std::string says;
  } rows[] = {
      {ServeFailure::kNoRights, 2, true, "may not use port 80"},
      {ServeFailure::kNoRights, 0, true, "没有使用80端口的权限"},
      {ServeFailure::kPortHeld, 2, false, "Port 80 is held by another program"},
      {ServeFailure::kPortHeld, 1, false, "80端口已被其他程序"},
      {ServeFailure::kRouterRefused, 2, false, "refused this program's registration"},
      {ServeFailure::kOther, 3, false, "could not start"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "failure " << static_cast<int>(row.failure) << " language " << row.language);
    server.failure = row.failure;
    options.EX_Language_ID = row.language;
    // The list of boxes belongs to the fixture and grows with each question, so it is emptied
    // before the form that is being counted.
    platform.boxes.shown.clear();
    auto form = MakeForm();
    EXPECT_EQ(platform.boxes.shown.size(), row.asks ? 1u : 0u);
    EXPECT_TRUE(platform.launcher.ran.empty());
    ASSERT_NE(form->WebView(), nullptr);
    const std::string uri = form->WebView()->Uri();
    // Checked before decoding, so a normal page address fails here with its text instead of as a
    // missing phrase later.
    ASSERT_TRUE(uri.starts_with("data:text/html;charset=utf-8,")) << uri;
    const std::string page = DecodedPage(uri);
    EXPECT_NE(page.find(row.says), std::string::npos) << page;
    // The server's reason, escaped.
    EXPECT_NE(page.find("Could not bind port 80"), std::string::npos) << page;
  }
  // The program of an external address goes there whatever the server did.
  options.EX_is_URL = true;
  options.EX_Web_URL_File = "https://example.com/app";
  server.failure = ServeFailure::kPortHeld;
  auto form = MakeForm();
  EXPECT_EQ(form->WebView()->Uri(), "https://example.com/app");
}

// A running server that loses its address to another program (after a restart of the
// router) makes the window show why, instead of the other program's pages; a message
// that arrives after the form is gone changes nothing.
TEST_F(MainFormTest, AddressLostWhileServingShowsTheFailurePage) {
  struct Row {
    int language;
    std::string says;
  } rows[] = {{2, "another program took this program's local web address"}, {0, "另一个程序占用了本程序的本地网址"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    options.EX_Language_ID = row.language;
    auto form = MakeForm();
    // The form installs this callback while it is made; it has to be there before the test calls
    // it.
    ASSERT_TRUE(server.lost);
    ASSERT_NE(form->WebView(), nullptr);
    // The normal page comes first, which proves that the failure page below is the result of the
    // lost address.
    EXPECT_EQ(form->WebView()->Uri(), "http://localhost:80/PAGEHOST/123/index.html");
    server.lost("router: the run segment is registered by another running program");
    // Runs the work queued on the application, so the address is read after the notice has been
    // dealt with.
    platform.app.RunPosted();
    const std::string uri = form->WebView()->Uri();
    ASSERT_TRUE(uri.starts_with("data:text/html;charset=utf-8,")) << uri;
    const std::string page = DecodedPage(uri);
    EXPECT_NE(page.find(row.says), std::string::npos) << page;
    EXPECT_NE(page.find("registered by another running program"), std::string::npos) << page;
  }
  // Keeps the callback of the loop's last form, which is already destroyed. The form made next may
  // install its own callback without affecting this copy.
  auto lost = server.lost;
  { auto form = MakeForm(); }
  // No expectation follows: the test passes when neither the call nor the queued work touches the
  // destroyed form and crashes.
  lost("late");
  platform.app.RunPosted();
}

TEST_F(MainFormTest, AcceptedElevationReservesThenRestartsUnprivileged) {
  server.ok = false;
  platform.boxes.answer = platform::MessageResult::kYes;
  struct Row {
    // Only exit code 0 counts as a reservation made. After 1 or -1 the program goes on without a
    // restart.
    int reservationExit;
    bool ends;
  } rows[] = {{0, true}, {1, false}, {-1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "pkexec exit " << row.reservationExit);
    // State left by the previous row would spoil this one: terminated is true after the first row,
    // and Run would then return without showing the window.
    platform.launcher.ran.clear();
    platform.launcher.exitCode = row.reservationExit;
    platform.app.terminated = false;
    restartsScheduled = 0;
    auto form = MakeForm();
    ASSERT_EQ(platform.launcher.ran.size(), 1u);
    // Only the reservation goes through pkexec. The restart is a separate callback, counted below,
    // so the program itself does not come back elevated.
    EXPECT_THAT(platform.launcher.ran[0], ElementsAre("/usr/bin/pkexec", "/opt/demo/Demo", "--reserve-url-only"));
    EXPECT_EQ(platform.app.terminated, row.ends);
    EXPECT_EQ(restartsScheduled, row.ends ? 1 : 0);
    // Run returns at once once termination was requested: no window is shown.
    platform.app.Run(&form->Window());
    EXPECT_EQ(form->Window().Visible(), !row.ends);
  }
}

TEST_F(MainFormTest, MenuEntryIsAppendedOnceAcrossHideAndShow) {
  struct Row {
    int language;
    std::string expected;
  } rows[] = {
      {1, "-|关于 Demo App"},
      {2, "-|About Demo App"},
      {3, "-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "language " << row.language);
    options.EX_Language_ID = row.language;
    auto form = MakeForm();
    // The entry is not added during construction; the first show does it.
    EXPECT_FALSE(form->Appended_Menu());
    // Three rounds, because a menu appended on each show would describe itself as "-|About Demo
    // App" three times over.
    for (int i = 0; i < 3; ++i) {
      form->Window().Show();
      form->Window().Hide();
    }
    EXPECT_TRUE(form->Appended_Menu());
    EXPECT_EQ(platform::DescribeMenu(form->Window().TitleMenu()), row.expected);
    // Language 3 gets the separator but no About action, so looking up the command finds nothing
    // there.
    EXPECT_EQ(form->Window().TitleMenu().FindAction(kAboutCommand) != nullptr, row.language != 3);
  }
}

TEST_F(MainFormTest, CreationShowAndHideDriveTheFeatures) {
  options.EX_Create_Update = true;
  options.EX_Include_SplashForm = true;
  options.EX_Minimize_to_Tray_on_Close = true;
  options.EX_Save_Window_Pos_Size = true;
  options.EX_Hotkey = 0x4000 | 'K';
  auto form = MakeForm();
  // The tray icon is declared visible last, once the page has been asked for.
  EXPECT_THAT(features.calls, ElementsAre("placement:load", "hotkey", "autostart", "tray:on"));
  // Drops the calls made during construction, so the next list covers showing and hiding only.
  features.calls.clear();
  form->Window().Show();
  form->Window().Hide();
  form->Window().Show();
  // The first show logs update, tray:off, splash and tray:icon. Hiding logs tray:on because
  // closing minimises to the tray, and the second show repeats the first without the splash.
  EXPECT_THAT(features.calls,
              ElementsAre("update", "tray:off", "splash", "tray:icon", "tray:on", "update", "tray:off", "tray:icon"));
  EXPECT_TRUE(form->Showed_Flash());
}

TEST_F(MainFormTest, AFactoryMayReplaceSomeFeaturesOnly) {
  options.EX_Create_Update = true;
  options.EX_Include_SplashForm = true;
  options.EX_Hotkey = 0x4000 | 'K';
  FormContext context = Context();
  context.features = [this](const FeatureContext&) {
    // Everything but the tray stays unset, although the options above ask for updates, a splash
    // and a hotkey. The form has to check each feature before using it.
    FormFeatures only;
    only.tray = std::make_unique<test::FakeTray>(features);
    return only;
  };
  auto form = FormFixture::MakeForm(std::move(context));
  form->Window().Show();
  // Without an about feature this call must do nothing, so the expected list holds tray calls
  // only.
  form->ShowAboutWindow();
  form->Window().Hide();
  EXPECT_THAT(features.calls, ElementsAre("tray:on", "tray:off", "tray:icon", "tray:off"));
}

TEST_F(MainFormTest, OptionalFeaturesStayIdleWhenTheirOptionsAreOff) {
  auto form = MakeForm();
  form->Window().Show();
  form->Window().Hide();
  // Autostart is handled even with no option set. The last entry is tray:off, where minimising to
  // the tray on close would give tray:on.
  EXPECT_THAT(features.calls, ElementsAre("autostart", "tray:on", "tray:off", "tray:icon", "tray:off"));
}

TEST_F(MainFormTest, BrowserIsReadyBeforeItsFirstNavigation) {
  options.EX_UserAgent = "MyAgent/1.0";
  options.EX_Scroll_Wheel_Zoom = true;
  options.EX_Touch_Swipe_to_Turn_Pages = true;
  auto form = MakeForm();
  platform::BrowserView* view = form->WebView();
  ASSERT_NE(view, nullptr);
  // The view exists with its folder configured, but the engine starts only when the window is
  // first shown.
  EXPECT_FALSE(view->Active());
  EXPECT_EQ(view->Config().dataFolder, run.BrowserDataFolder);
  EXPECT_TRUE(std::filesystem::is_directory(run.BrowserDataFolder));
  form->Window().Show();
  // The order matters: the engine must be running before it can navigate, and the title menu is
  // extended only after that.
  EXPECT_THAT(LogAfter("show"), ElementsAre("browser:visible", "engine:start",
                                            "navigate:http://localhost:80/PAGEHOST/123/index.html", "menu", "menu"));
  const platform::BrowserSettings& s = view->Settings();
  EXPECT_EQ(s.userAgent, "MyAgent/1.0 (Chrome)");
  EXPECT_FALSE(s.statusBarEnabled);
  EXPECT_FALSE(s.swipeNavigationEnabled);
  EXPECT_FALSE(s.pinchZoomEnabled);
  EXPECT_TRUE(s.zoomControlEnabled);
  EXPECT_TRUE(s.autofillEnabled);
  EXPECT_TRUE(s.passwordAutosaveEnabled);
  EXPECT_EQ(s.downloadDialogCornerAlignment, 3);
}

TEST_F(MainFormTest, ReadySettingsFollowTheOptions) {
  struct Row {
    std::string agent;
    bool swipeOption, pinch, zoom;
    std::string expectedAgent;
    // Swipe has its own expected column because the setting is the opposite of the option, while
    // pinch and zoom are passed through. An empty agent stays empty and gets no " (Chrome)"
    // ending.
    bool expectedSwipe;
  } rows[] = {
      {"", false, true, false, "", true},
      {"MyAgent/1.0", true, false, true, "MyAgent/1.0 (Chrome)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("agent '" + row.agent + "'");
    options.EX_UserAgent = row.agent;
    options.EX_Touch_Swipe_to_Turn_Pages = row.swipeOption;
    options.EX_Pinch_to_Zoom = row.pinch;
    options.EX_Scroll_Wheel_Zoom = row.zoom;
    auto form = MakeForm();
    form->Window().Show();
    const platform::BrowserSettings& s = form->WebView()->Settings();
    EXPECT_EQ(s.userAgent, row.expectedAgent);
    EXPECT_EQ(s.swipeNavigationEnabled, row.expectedSwipe);
    EXPECT_EQ(s.pinchZoomEnabled, row.pinch);
    EXPECT_EQ(s.zoomControlEnabled, row.zoom);
  }
}

TEST_F(MainFormTest, ExternalAddressSkipsExtraction) {
  options.EX_is_URL = true;
  options.EX_Web_URL_File = "http://127.0.0.1:8000/page.html";
  auto form = MakeForm();
  EXPECT_EQ(extractions, 0);
  EXPECT_EQ(form->WebView()->Uri(), "http://127.0.0.1:8000/page.html");

  options.EX_is_URL = false;
  auto local = MakeForm();
  // The counter is shared by both forms, so 1 means that the first form added nothing.
  EXPECT_EQ(extractions, 1);
  EXPECT_EQ(local->WebView()->Uri(), "http://localhost:80/PAGEHOST/123/index.html");
}

TEST_F(MainFormTest, FailedBrowserStartIsShownAndTheWindowStays) {
  platform.browserStart = Error{"WebKitGTK 2.40 or later is required"};
  auto form = MakeForm();
  form->Window().Show();
  ASSERT_EQ(platform.boxes.shown.size(), 1u);
  EXPECT_EQ(platform.boxes.shown[0].text, "WebKitGTK 2.40 or later is required");
  EXPECT_TRUE(form->Window().Visible());
  // The menu is extended after a successful engine start, so a failed start leaves it untouched
  // while the window stays open.
  EXPECT_FALSE(form->Appended_Menu());
}

TEST_F(MainFormTest, DomContentLoadedSetsPageLoaded) {
  auto form = MakeForm();
  form->Window().Show();
  // Navigation alone does not count as loaded; the flag changes with the engine's event below.
  EXPECT_FALSE(run.PageLoaded);
  platform.lastBrowser->DomContentLoaded();
  EXPECT_TRUE(run.PageLoaded);
}

TEST_F(MainFormTest, OnlyCommand2024OpensTheAboutWindow) {
  auto form = MakeForm();
  form->Window().Show();
  features.calls.clear();
  // The neighbouring numbers must be ignored. Each command arrives twice, once from the menu and
  // once directly, so the accepted one opens the window two times.
  for (int command : {2023, kAboutCommand, 2025}) {
    platform.lastWindow->UserChoosesMenu(command);
    form->SystemCommand(command);
  }
  EXPECT_THAT(features.calls, ElementsAre("about", "about"));
}

TEST_F(MainFormTest, ClosingTheWindowEndsTheProgram) {
  auto form = MakeForm();
  form->Window().Show();
  EXPECT_FALSE(platform.app.terminated);
  platform.lastWindow->UserCloses();
  EXPECT_TRUE(platform.app.terminated);
}

TEST_F(MainFormTest, ProfileFolderIsDeletedOnlyWhenAsked) {
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clear on exit" : "keep");
    options.EX_Clear_Data_on_Exit = clear;
    auto form = MakeForm();
    // The folder the engine writes is the one cleared.
    const std::string profile = form->WebView()->Config().profileFolder;
    // Stops the test here, because an empty path would turn the next lines into writes to "/Cache"
    // at the root.
    ASSERT_FALSE(profile.empty());
    EXPECT_EQ(profile, run.BrowserDataFolder + "/EBWebView");
    std::filesystem::create_directories(profile + "/Cache");
    test::WriteFileText(profile + "/Cache/data", "x");
    // A sibling outside the profile is never touched.
    test::WriteFileText(run.BrowserDataFolder + "/keep.txt", "y");
    form->Window().Show();
    // Leaves only the calls of the destroy handling in the log.
    platform.log.clear();
    form.reset();
    // Clearing looks again for a while: the engine's network process may write its cache
    // after the folder went.
    if (clear) {
      // The engine stops first, then comes one wait of 500 and five of 200, 1500 in all. Without
      // clearing only the first wait remains.
      EXPECT_THAT(platform.log, ElementsAre("engine:stop", "sleep:500", "sleep:200", "sleep:200", "sleep:200",
                                            "sleep:200", "sleep:200"));
    } else {
      EXPECT_THAT(platform.log, ElementsAre("engine:stop", "sleep:500"));
    }
    EXPECT_EQ(std::filesystem::exists(profile), !clear);
    EXPECT_TRUE(std::filesystem::exists(run.BrowserDataFolder + "/keep.txt"));
  }
}

TEST_F(MainFormTest, ProfileSymlinkIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder link made by a test: Wine cannot make one";
#endif
  options.EX_Clear_Data_on_Exit = true;
  auto form = MakeForm();
  test::TempDir elsewhere;
  test::WriteFileText(elsewhere / "precious", "z");
  // The link takes the place of the profile folder. That works because the form was never shown,
  // so no engine has made the folder, while its parent exists since MakeForm.
  std::filesystem::create_directory_symlink(elsewhere.path(), ProfileFolderOf(run.BrowserDataFolder));
  form.reset();
  // Clearing may remove the link but must not delete what it points to.
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "precious"));
}

}  // namespace
}  // namespace vela
