// The main window's ways out: close request, tray icon and menu, exit password, taskbar
// button, hot-key toggle and the clearing of browsing data, against the platform fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "FormFixture.h"
#include "features/HotKey.h"
#include "features/Tray.h"
#include "pages/PageControl.h"
#include "platform/ErrorHandler.h"
#include "window/ContextMenu.h"
#include "window/uClearBrowsingData_Form.h"
#include "window/uExitPassword_Form.h"
#include "window/uVela_Run_From.h"

namespace vela {
namespace {

using platform::ClearBrowsingChoice;
using platform::ExitPasswordResult;
using platform::MessageResult;

// One case for the two tables below: the options and the user's reactions first, then the outcome.
// Reactions are filled in even where nothing should be asked, and are chosen to expose a wrong
// question. In "no confirmation", for instance, the answer is No while the program is expected to
// end, so a stray question would keep it running and fail the row.
struct ExitRow {
  const char* name;
  bool tray, confirm;
  const char* password;
  int language;
  const char* softName;
  MessageResult answer;  // to a Yes/No question
  const char* typed;     // into the password dialog
  // Expected:
  bool ends;
  const char* question;  // empty: no question
  bool asksPassword;
};

class ClosePathsTest : public test::FormFixture {
 protected:
  ClosePathsTest() {
    options.EX_SoftName = "Demo App";
    options.EX_Save_Window_Pos_Size = true;
    // The handler is global and captures this fixture. Errors that the form reports instead of
    // returning end up in reported.
    platform::SetDefaultErrorHandler([this](const std::string& text) { reported.push_back(text); });
  }
  // Without this reset the global handler would keep a pointer to a destroyed fixture into the
  // next test.
  ~ClosePathsTest() override { platform::SetDefaultErrorHandler({}); }

  // The features with the real tray (and, with `hotKey`, the real hot key); the others are
  // recording fakes.
  FormFeaturesFactory RealTray(bool hotKey) {
    // The fakes are built first and single slots are then replaced, so features.calls still
    // records everything that has no real implementation here. The lambda holds this, and so must
    // not outlive the fixture.
    return [this, hotKey](const FeatureContext& c) {
      FormFeatures f = test::FakeFeatures(features)(c);
      f.tray = std::make_unique<Tray>(c);
      if (hotKey) f.hotKey = std::make_unique<HotKey>(c);
      return f;
    };
  }

  // The form with the real tray and hot key, shown.
  std::unique_ptr<TVela_Run_Form> MakeShownForm() {
    FormContext context = Context();
    // The shutdown-wait test further down builds its own context and leaves this member as
    // Context() delivers it, because it looks for "sleep:500" in the log.
    context.sleep = {};
    context.features = RealTray(true);
    auto form = MakeForm(std::move(context));
    form->Window().Show();
    // Calls made while the form was created and shown are dropped, so that Saved() and the other
    // checks see only what the test itself triggers.
    features.calls.clear();
    return form;
  }

  // A fresh shown form with a row's exit options, answers and typed password.
  std::unique_ptr<TVela_Run_Form> ShownFormFor(const ExitRow& row) {
    options.EX_Minimize_to_Tray_on_Close = row.tray;
    options.EX_Confirm_on_Exit = row.confirm;
    options.EX_ExitPassword = row.password;
    options.EX_Language_ID = row.language;
    options.EX_SoftName = row.softName;
    // The reset has to come before the answers are queued, since it would wipe them, and before
    // the form is made, since the form registers its window and tray icon with this platform. The
    // form of the previous row is already gone by then, as it lives inside the loop body.
    platform = {};
    platform.boxes.answer = row.answer;
    // Queued for each row, even if no dialog is expected; PasswordDialogs() tells whether it was
    // asked for.
    platform.dialogs.answers.push_back(ExitPasswordResult{row.typed});
    features = {};
    return MakeShownForm();
  }

  bool Saved() const { return std::count(features.calls.begin(), features.calls.end(), "placement:save") > 0; }
  // The list of shown dialogs mixes several request types, so only those holding an exit password
  // request are counted.
  int PasswordDialogs() const {
    return static_cast<int>(
        std::count_if(platform.dialogs.shown.begin(), platform.dialogs.shown.end(),
                      [](const auto& r) { return std::holds_alternative<platform::ExitPasswordRequest>(r); }));
  }

  std::vector<std::string> reported;
};

// The decisions fall in a fixed order. The tray option wins and nothing is asked; without it, a
// disabled confirmation ends the program at once, even if a password is set. With confirmation on,
// a password replaces the Yes/No question, so the rows with a password expect no message box. The
// comparison is exact: "s3cret " and "S3CRET" are both refused.
TEST_F(ClosePathsTest, CloseRequestFollowsTrayThenConfirmationOrPassword) {
  const ExitRow rows[] = {
      {"tray wins over confirmation", true, true, "", 2, "Demo App", MessageResult::kYes, "", false, "", false},
      {"no confirmation", false, false, "", 2, "Demo App", MessageResult::kNo, "", true, "", false},
      {"password only with confirmation", false, false, "pw", 2, "Demo App", MessageResult::kNo, "", true, "", false},
      {"yes", false, true, "", 2, "Demo App", MessageResult::kYes, "", true, "确认退出程序 [Demo App] 吗（Y/N）？",
       false},
      {"no", false, true, "", 1, "Demo App", MessageResult::kNo, "", false, "确认退出程序 [Demo App] 吗（Y/N）？",
       false},
      {"empty name keeps brackets", false, true, "", 1, "", MessageResult::kYes, "", true,
       "确认退出程序 [] 吗（Y/N）？", false},
      {"right password", false, true, "s3cret", 2, "Demo App", MessageResult::kNo, "s3cret", true, "", true},
      {"trailing blank counts", false, true, "s3cret", 2, "Demo App", MessageResult::kNo, "s3cret ", false, "", true},
      {"case counts", false, true, "s3cret", 1, "", MessageResult::kNo, "S3CRET", false, "", true},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto form = ShownFormFor(row);

    platform.lastWindow->UserCloses();

    EXPECT_EQ(platform.app.terminated, row.ends);
    EXPECT_EQ(Saved(), row.ends) << "the placement is saved exactly when the program ends";
    // The beep belongs to an accepted password alone. A refused one and an exit confirmed by Yes
    // both leave the count at 0.
    EXPECT_EQ(platform.app.beeps, row.ends && row.asksPassword ? 1 : 0);
    EXPECT_EQ(PasswordDialogs(), row.asksPassword ? 1 : 0);
    if (*row.question) {
      ASSERT_EQ(platform.boxes.shown.size(), 1u);
      const platform::MessageBoxRequest& box = platform.boxes.shown[0];
      EXPECT_EQ(box.text, row.question);
      EXPECT_EQ(box.caption, "提示");
      EXPECT_EQ(box.icon, platform::MessageIcon::kQuestion);
      EXPECT_EQ(box.buttons, platform::MessageButtons::kYesNo);
      // No is the default, so confirming the box without choosing a button keeps the program
      // running.
      EXPECT_EQ(box.defaultButton, MessageResult::kNo);
    } else {
      EXPECT_TRUE(platform.boxes.shown.empty());
    }
    // The tray turns a close into hiding, an allowed close takes the window off the screen
    // as the program ends; a refused close leaves the window as it was.
    EXPECT_EQ(form->Window().Visible(), !row.tray && !row.ends);
    // Only the way into the tray removes the taskbar button. An allowed close hides the window
    // too, but leaves this flag alone.
    EXPECT_EQ(form->Window().SkipTaskbar(), row.tray);
    EXPECT_EQ(platform.lastTrayIcon->Visible(), row.tray);
  }
}

// The tray option is on in all rows, yet the menu's exit goes on to the confirmation instead of
// hiding again. The other difference from the close button is an empty program name: here the
// brackets vanish from the question, while the close request keeps them as "[]".
TEST_F(ClosePathsTest, TrayExitAsksInItsOwnWording) {
  const ExitRow rows[] = {
      {"no confirmation", true, false, "", 2, "Demo App", MessageResult::kNo, "", true, "", false},
      {"yes", true, true, "", 2, "Demo App", MessageResult::kYes, "", true, "确认退出程序 [Demo App] 吗（Y/N）？",
       false},
      {"no", true, true, "", 1, "Demo App", MessageResult::kNo, "", false, "确认退出程序 [Demo App] 吗（Y/N）？",
       false},
      {"empty name, no brackets", true, true, "", 1, "", MessageResult::kYes, "", true, "确认退出程序吗（Y/N）？",
       false},
      {"right password", true, true, "pw", 2, "", MessageResult::kNo, "pw", true, "", true},
      {"wrong password", true, true, "pw", 2, "", MessageResult::kNo, "pw2", false, "", true},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto form = ShownFormFor(row);
    platform.lastWindow->UserCloses();  // to the tray, without a question
    // These two stop the row early, because the counts below are totals and would otherwise mix
    // the close with the tray exit.
    ASSERT_TRUE(platform.boxes.shown.empty());
    ASSERT_EQ(PasswordDialogs(), 0);

    platform.lastTrayIcon->UserChoosesMenu(kTrayExit);

    EXPECT_EQ(platform.app.terminated, row.ends);
    EXPECT_EQ(Saved(), row.ends);
    EXPECT_EQ(platform.app.beeps, row.ends && row.asksPassword ? 1 : 0);
    EXPECT_EQ(PasswordDialogs(), row.asksPassword ? 1 : 0);
    // A failed count has to end the test here, since the next check indexes the first box.
    ASSERT_EQ(platform.boxes.shown.size(), *row.question ? 1u : 0u);
    if (*row.question) {
      EXPECT_EQ(platform.boxes.shown[0].text, row.question);
    }
    EXPECT_FALSE(form->Window().Visible()) << "a refused tray exit leaves the window hidden";
  }
}

TEST_F(ClosePathsTest, UnwritablePlacementShowsTheErrorAndKeepsTheProgram) {
  // The save runs before the program ends and can veto it, so both ways out are tried with the
  // same failing result.
  features.placementSaveResult = Error{"/home/u/.config/QOR_1/positon.ini: Permission denied"};
  auto form = MakeShownForm();
  platform.lastWindow->UserCloses();
  EXPECT_FALSE(platform.app.terminated);
  EXPECT_TRUE(form->Window().Visible());
  form->N_ExitClick();
  EXPECT_FALSE(platform.app.terminated);
  // Each() also holds for an empty list, so the size check after it is what proves that both
  // attempts reported the error, once per attempt.
  EXPECT_THAT(reported, ::testing::Each(features.placementSaveResult.error()));
  EXPECT_EQ(reported.size(), 2u);
}

// The icon and the window take turns: hiding the window shows the icon, and showing the window
// removes it. The two ways back differ in the taskbar button, which a click on the icon restores
// and the menu's show item does not.
TEST_F(ClosePathsTest, TrayIconShowsItsMenuAndRestoresTheWindow) {
  options.EX_Minimize_to_Tray_on_Close = true;
  const struct {
    int language;
    // The menu as DescribeMenu writes it: entries joined by "|", with "-" for a separator.
    const char* menu;
  } rows[] = {{1, "显示主界面  |-|关于|退出"}, {2, "Display Main Form|-|About|Exit"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    options.EX_Language_ID = row.language;
    // The fakes start afresh for each language, so "about" in the calls and the tray icon found
    // below come from this row's form.
    platform = {};
    features = {};
    auto form = MakeShownForm();
    platform::TrayIcon& tray = *platform.lastTrayIcon;
    EXPECT_EQ(platform::DescribeMenu(tray.GetMenu()), row.menu);
    EXPECT_FALSE(tray.Visible()) << "hidden while the window shows";

    platform.lastWindow->UserCloses();
    EXPECT_TRUE(tray.Visible());
    EXPECT_TRUE(form->Window().SkipTaskbar());
    platform.lastTrayIcon->UserClicks();
    EXPECT_TRUE(form->Window().Visible());
    EXPECT_FALSE(form->Window().SkipTaskbar()) << "a click restores the taskbar button";
    EXPECT_FALSE(tray.Visible());

    platform.lastWindow->UserCloses();
    platform.lastTrayIcon->UserChoosesMenu(kTrayShow);
    EXPECT_TRUE(form->Window().Visible());
    EXPECT_TRUE(form->Window().SkipTaskbar()) << "the show item leaves the taskbar button off";

    platform.lastTrayIcon->UserChoosesMenu(kTrayAbout);
    EXPECT_THAT(features.calls, ::testing::Contains("about"));
  }
}

TEST_F(ClosePathsTest, WithoutATrayHostCloseAndHotKeyMinimiseInsteadOfHiding) {
  options.EX_Minimize_to_Tray_on_Close = true;
  options.EX_Hotkey = 0xC058;
  auto form = MakeShownForm();
  platform::TrayIcon& tray = *platform.lastTrayIcon;
  // From here on the fake behaves like a desktop with nowhere to put the icon. Hiding the window
  // would then leave the user no way to reach it, so closing and the hot key must fall back to
  // minimising.
  platform.lastTrayIcon->hostPresent = false;
  // The id under which the key was grabbed has to accompany a simulated press. If nothing was
  // grabbed, at() throws instead of reading past the end.
  const uint16_t id = platform.hotKeys.grabbed.at(0).second;

  // Startup entries are removed because ElementsAre below compares the complete log, not a part of
  // it.
  platform.log.clear();
  platform.lastWindow->UserCloses();
  EXPECT_FALSE(platform.app.terminated);
  EXPECT_TRUE(form->Window().Visible()) << "the window stays reachable";
  EXPECT_TRUE(form->Window().Minimized());
  EXPECT_FALSE(form->Window().SkipTaskbar()) << "the taskbar button stays";
  EXPECT_TRUE(tray.Visible()) << "a tray that starts later gets the icon";
  EXPECT_FALSE(Saved());

  // A tray that appeared meanwhile: its click brings the minimised window back, and the
  // icon goes as the window shows.
  platform.lastTrayIcon->UserClicks();
  EXPECT_FALSE(form->Window().Minimized());
  EXPECT_FALSE(tray.Visible());
  // The first entry stems from the close and the other two from the click. No "show" appears, as
  // the window had been minimised and not hidden.
  EXPECT_THAT(platform.log, ::testing::ElementsAre("minimize", "taskbar:show", "present"));

  // The hot key: a minimised window comes back, a shown one is minimised again.
  platform.log.clear();
  platform.hotKeys.UserPresses(0xC058, id);
  EXPECT_TRUE(form->Window().Minimized());
  platform.hotKeys.UserPresses(0xC058, id);
  EXPECT_FALSE(form->Window().Minimized());
  EXPECT_TRUE(form->Window().Visible());
  EXPECT_THAT(platform.log, ::testing::ElementsAre("minimize", "taskbar:show", "present"))
      << "no hide and no taskbar:skip anywhere";

  // Restored by the user (taskbar, dock): the icon goes too.
  platform.lastWindow->UserCloses();
  EXPECT_TRUE(tray.Visible());
  // This way back does not pass through the program's own restore code, so the icon can only go if
  // the form reacts to the window's change of state.
  platform.lastWindow->UserRestores();
  EXPECT_FALSE(form->Window().Minimized());
  EXPECT_FALSE(tray.Visible());

  // With the tray host back, closing hides into the tray again.
  platform.lastTrayIcon->hostPresent = true;
  // The host is looked up at each close and not remembered from startup, which is why the same
  // form now hides.
  platform.lastWindow->UserCloses();
  EXPECT_FALSE(form->Window().Visible());
  EXPECT_TRUE(form->Window().SkipTaskbar());
}

// The form is built directly because the state before the first Show() is the subject, and
// MakeShownForm() would already be past it. The hot key stays a fake.
TEST_F(ClosePathsTest, TrayIconShowsFromCreationUntilTheFirstShow) {
  FormContext context = Context();
  context.features = RealTray(false);
  TVela_Run_Form form(std::move(context));
  ASSERT_NE(platform.lastTrayIcon, nullptr);
  EXPECT_TRUE(platform.lastTrayIcon->Visible());
  form.Window().Show();
  EXPECT_FALSE(platform.lastTrayIcon->Visible());
}

// Trimming decides only whether the button can be pressed. It removes control characters as well
// as blanks, so a text of tab, line breaks, \x01 and a space counts as empty. The password
// comparison does not trim, as the "trailing blank counts" row above shows.
TEST_F(ClosePathsTest, ExitPasswordDialogEnablesOkOnTrimmedText) {
  const platform::ExitPasswordRequest request = TForm_ExitPassword::Request();
  EXPECT_EQ(request.caption, "退出");
  EXPECT_EQ(request.label, "退出密码：");
  EXPECT_EQ(request.okButton, "确认");
  const struct {
    const char* text;
    bool enabled;
  } rows[] = {{"", false}, {"   ", false}, {"\t\r\n\x01 ", false}, {" a ", true}, {"密码", true}, {"x\t", true}};
  for (const auto& row : rows) {
    // PrintToString escapes the control characters, which keeps the trace of a failing row
    // readable.
    SCOPED_TRACE(::testing::PrintToString(row.text));
    ASSERT_TRUE(request.okEnabled);
    EXPECT_EQ(request.okEnabled(row.text), row.enabled);
  }
}

TEST_F(ClosePathsTest, HotKeyTogglesTheWindowWithItsTaskbarButton) {
  options.EX_Hotkey = 0xC058;
  auto form = MakeShownForm();
  ASSERT_EQ(platform.hotKeys.grabbed.size(), 1u);
  // Value and id are copied here, so id can still be compared after the form has been destroyed at
  // the end.
  const auto [value, id] = platform.hotKeys.grabbed[0];
  EXPECT_EQ(value, 0xC058u);
  // The atom's name ends in the hot-key value written in decimal: 0xC058 is 49240.
  EXPECT_EQ(id, platform.hotKeys.atoms.at("HotKeyManagerHotKey49240"));
  EXPECT_EQ(platform.hotKeys.description, "Show or hide the main window") << "in the program's language";

  platform.log.clear();
  platform.hotKeys.UserPresses(0xC058, id);
  EXPECT_FALSE(form->Window().Visible());
  EXPECT_TRUE(form->Window().SkipTaskbar());
  EXPECT_FALSE(platform.lastTrayIcon->Visible()) << "no tray icon without EX_Minimize_to_Tray_on_Close";
  platform.hotKeys.UserPresses(0xC058, id);
  EXPECT_TRUE(form->Window().Visible());
  EXPECT_FALSE(form->Window().SkipTaskbar());
  // The order is part of the check. The window goes before its taskbar button is taken away, and
  // on the way back it is shown first, then the browser, then the button, and it is brought to the
  // front last.
  EXPECT_THAT(platform.log,
              ::testing::ElementsAre("hide", "taskbar:skip", "show", "browser:visible", "taskbar:show", "present"));

  form.reset();
  EXPECT_THAT(platform.hotKeys.released, ::testing::ElementsAre(id)) << "released with the window";
}

TEST_F(ClosePathsTest, UnusedBitsAndRefusedGrabsLeaveTheProgramRunningWithoutHotKey) {
  // The option becomes 0x1C158, but the grab below carries 0x1C058, because the stray bit is
  // dropped on registration. A press is looked up by the value it delivers, 0x1C058, which does
  // not match the stored 0x1C158, so nothing toggles.
  options.EX_Hotkey = 0x1C058 | 0x100;  // Win + Ctrl + Alt + X with an unused bit
  auto form = MakeShownForm();
  ASSERT_EQ(platform.hotKeys.grabbed.size(), 1u);
  EXPECT_EQ(platform.hotKeys.grabbed[0].first, 0x1C058u) << "the key and modifiers are registered";
  platform.hotKeys.UserPresses(0x1C058, platform.hotKeys.grabbed[0].second);
  EXPECT_TRUE(form->Window().Visible()) << "the press rebuilds a value that is not listed";

  platform = {};
  // Set after the reset and before the form is made, since the grab happens while MakeShownForm()
  // runs.
  platform.hotKeys.refuse = true;
  options.EX_Hotkey = 0xC058;
  auto refused = MakeShownForm();
  EXPECT_TRUE(platform.hotKeys.grabbed.empty());
  // A refused grab stays silent: neither a message box nor the error handler is used, and the
  // program simply has no hot key.
  EXPECT_TRUE(platform.boxes.shown.empty());
  EXPECT_TRUE(reported.empty());
}

// Three outcomes are told apart: no choice means the engine is not called at all, success gives a
// message, and an engine failure is swallowed without one.
TEST_F(ClosePathsTest, ClearingReportsOnlySuccess) {
  const struct {
    const char* name;
    ClearBrowsingChoice choice;
    bool clearOk;
    std::vector<uint32_t> kinds;
    bool message;
  } rows[] = {
      {"closed without choice", ClearBrowsingChoice::kNothing, true, {}, false},
      {"cache", ClearBrowsingChoice::kCache, true, {platform::kBrowsingDataCache}, true},
      {"cache and passwords",
       ClearBrowsingChoice::kCacheAndPasswords,
       true,
       {platform::kBrowsingDataCache | platform::kBrowsingDataAutofill | platform::kBrowsingDataPasswords},
       true},
      {"engine failed", ClearBrowsingChoice::kCache, false, {platform::kBrowsingDataCache}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform = {};
    auto form = MakeShownForm();
    // The browser exists only once the form has been made, so its result cannot be prepared
    // earlier.
    platform.lastBrowser->clearResult = row.clearOk ? Status::Ok() : Status(Error{"busy"});
    platform.dialogs.answers.push_back(row.choice);
    form->ClearBrowsingCache();
    ASSERT_EQ(platform.dialogs.shown.size(), 1u);
    const auto& request = std::get<platform::ClearBrowsingDataRequest>(platform.dialogs.shown[0]);
    EXPECT_EQ(request.caption, "清理系统缓存数据");
    EXPECT_EQ(request.checkBox, "  清除缓存，同时清除缓存的密码");
    EXPECT_EQ(request.button, "立即清理");
    // The list holds one mask per call. Choosing cache and passwords gives a single element with
    // three bits combined, not three calls. The failing row lists the cache too, because the call
    // was made even though it did not succeed.
    EXPECT_EQ(platform.lastBrowser->clearedKinds, row.kinds);
    ASSERT_EQ(platform.boxes.shown.size(), row.message ? 1u : 0u);
    if (row.message) {
      EXPECT_EQ(platform.boxes.shown[0].text, "系统缓存数据清理完成！");
      EXPECT_EQ(platform.boxes.shown[0].caption, "提示");
      EXPECT_EQ(platform.boxes.shown[0].icon, platform::MessageIcon::kInformation);
    }
  }
}

// The window leaves the screen before the shutdown waits for the browsers.
TEST_F(ClosePathsTest, AnAllowedExitHidesTheWindowBeforeTheShutdownWait) {
  for (const char* way : {"close button", "confirmed close", "tray exit"}) {
    SCOPED_TRACE(way);
    platform = {};
    options.EX_Confirm_on_Exit = std::string_view(way) == "confirmed close";
    // Only "confirmed close" needs this answer; the other two ways run with confirmation off.
    platform.boxes.answer = MessageResult::kYes;
    // This context keeps its sleep, unlike the one in MakeShownForm(), so the wait leaves a trace
    // in the log.
    FormContext context = Context();
    context.features = RealTray(false);
    auto form = MakeForm(std::move(context));
    form->Window().Show();
    platform.log.clear();
    if (std::string_view(way) == "tray exit") {
      form->N_ExitClick();
    } else {
      platform.lastWindow->UserCloses();
    }
    ASSERT_TRUE(platform.app.terminated);
    EXPECT_FALSE(form->Window().Visible());
    // The form is destroyed before the log is read, so that the log covers the whole shutdown.
    form.reset();
    const auto hide = std::find(platform.log.begin(), platform.log.end(), "hide");
    const auto wait = std::find(platform.log.begin(), platform.log.end(), "sleep:500");
    // If the wait were missing, its iterator would be the end of the log and the comparison below
    // would pass for any "hide" found. A missing "hide" needs no check of its own: it would be the
    // end itself and so not less than wait.
    ASSERT_NE(wait, platform.log.end());
    EXPECT_LT(hide, wait) << "hidden before the wait";
  }
}

// Private tabs keep their data apart: F4 or the menu entry in a tab clears that tab's data.
TEST_F(ClosePathsTest, ClearingInTabModeActsOnTheTabThatAsked) {
  options.EX_TabStyle = true;
  options.EX_InprivateMode = true;
  for (const char* way : {"F4", "menu"}) {
    SCOPED_TRACE(way);
    platform = {};
    auto form = MakeShownForm();
    TPageControl& tabs = *form->PageControl();
    // The casts hold because the fake platform supplies the browsers. The new-window request that
    // follows, with the target "_blank", is what opens the second tab.
    auto& first = static_cast<test::FakeBrowser&>(*tabs.ViewOf(0));
    (void)first.PageOpensWindow({.uri = "http://localhost/b.html", .name = "_blank", .userInitiated = true});
    ASSERT_EQ(tabs.TabCount(), 2);
    auto& second = static_cast<test::FakeBrowser&>(*tabs.ViewOf(1));
    // With the first tab current and the second asking, clearing the current tab by mistake would
    // show up in both checks at the end.
    tabs.Strip().SetActiveIndex(0);  // the asking tab need not be the current one
    platform.dialogs.answers.push_back(ClearBrowsingChoice::kCache);
    // Both ways have to arrive at the same tab: the key through virtual key 115, which is F4, and
    // the menu through the entry the program adds itself.
    if (std::string_view(way) == "F4") {
      (void)second.UserPressesKey({.kind = platform::KeyEventKind::kKeyDown, .virtualKey = 115});
    } else {
      platform::ContextMenuRequest shown = second.UserOpensContextMenu({}, {});
      ASSERT_TRUE(shown.menu.Activate(kClearCacheMenuCommand));
    }
    // The clearing is posted and not run inside the key or menu handler, so nothing has been
    // cleared before this call.
    platform.app.RunPosted();
    EXPECT_THAT(second.clearedKinds, ::testing::ElementsAre(platform::kBrowsingDataCache));
    EXPECT_TRUE(first.clearedKinds.empty());
    EXPECT_EQ(platform.boxes.shown.size(), 1u);
  }
}

}  // namespace
}  // namespace vela
