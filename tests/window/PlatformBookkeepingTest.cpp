// The bookkeeping the platform bases keep for every backend: tab strip, tray icon, title-bar
// menu and the browser view's events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakePlatform.h"

namespace vela {
namespace {

using ::testing::ElementsAre;

// Checks the state and event rules of tab strips, tray icons, browser views and top-level windows
// on fakes. Calls that begin with User or Page play the part of the backend reporting something,
// while the plain setters are the program's own requests, and the tests tell apart which of them
// reach a handler. Several fakes append the requests they receive to a log owned by the test,
// which is declared first so that it outlives them.
TEST(TabStripTest, RemovingATabKeepsTheActiveIndexOnAnExistingTab) {
  struct Row {
    // Indices count from 0, and -1 stands for no active tab. With three tabs and the last active,
    // removing tab 0 moves the active one from 2 to 1, so the same tab stays active.
    int count, active, removed;
    int expectedActive;
  } rows[] = {
      {3, 0, 2, 0},   // a tab after the active one
      {3, 2, 0, 1},   // a tab before the active one
      {3, 1, 1, 1},   // the active one: the next takes its place
      {3, 2, 2, 1},   // the active last one: the one before
      {1, 0, 0, -1},  // the only one
      {2, 1, 5, 1},   // out of range: nothing happens
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "count " << row.count << " active " << row.active << " removed "
                                      << row.removed);
    std::vector<std::string> log;
    test::FakeTabStrip strip(log);
    for (int i = 0; i < row.count; ++i) strip.AddTab();
    strip.SetActiveIndex(row.active);
    strip.RemoveTab(row.removed);
    EXPECT_EQ(strip.ActiveIndex(), row.expectedActive);
    // An index at or beyond the count removes nothing: with two tabs, removing 5 leaves two.
    EXPECT_EQ(strip.Count(), row.removed < row.count ? row.count - 1 : row.count);
  }
}

TEST(TabStripTest, OnlyTheUsersChoiceRaisesTheEvent) {
  std::vector<std::string> log;
  test::FakeTabStrip strip(log);
  std::vector<int> chosen;
  strip.SetEvents({.onActiveChanged = [&](int index) { chosen.push_back(index); }});
  EXPECT_EQ(strip.ActiveIndex(), -1);
  strip.AddTab();
  strip.AddTab();
  strip.SetActiveIndex(1);
  strip.UserChoosesTab(0);
  // Choosing the tab that is already active is no change, so 0 appears only once in the chosen
  // list.
  strip.UserChoosesTab(0);
  strip.SetCaption(0, "Home");
  EXPECT_EQ(strip.Caption(0), "Home");
  EXPECT_EQ(strip.Caption(1), "");
  EXPECT_THAT(chosen, ElementsAre(0));
  // The log holds what the program asked of the strip. The user's choices are missing from it,
  // just as the program's SetActiveIndex(1) is missing from the events.
  EXPECT_THAT(log, ElementsAre("tab:add", "tab:add", "tab:active:1", "tab:caption:0:Home"));
}

TEST(TrayIconTest, ClicksAndMenuChoicesReachTheirHandlers) {
  test::FakeTrayIcon tray;
  std::vector<std::string> calls;
  tray.SetOnClick([&] { calls.push_back("click"); });
  platform::Menu menu;
  menu.AddAction({.id = 1, .label = "Show", .handler = [&] { calls.push_back("show"); }})
      .AddSeparator()
      .AddAction({.id = 2, .label = "Exit", .handler = [&] { calls.push_back("exit"); }});
  tray.SetMenu(std::move(menu));
  tray.SetVisible(true);
  tray.SetVisible(true);  // no change, no update
  tray.UserClicks();
  tray.UserChoosesMenu(2);
  // No entry has the id 3, so the choice runs no handler.
  tray.UserChoosesMenu(3);
  EXPECT_THAT(calls, ElementsAre("click", "exit"));
  EXPECT_EQ(tray.updates, 2);
  EXPECT_TRUE(tray.Visible());
}

TEST(BrowserViewEventsTest, HandlersSeeAndChangeWhatTheEngineReports) {
  std::vector<std::string> log;
  test::FakeBrowser view({}, log, Status::Ok());
  std::vector<std::string> titles;
  std::vector<std::string> messages;
  // The request handlers take their argument by reference, and what they write into it is the
  // answer the engine gets back.
  view.SetEvents({
      .onContextMenu =
          [](platform::ContextMenuRequest& request) {
            request.menu.AddSeparator().AddAction({.id = 1, .label = "Mine"});
          },
      .onAcceleratorKey = [](platform::KeyEvent& key) { key.handled = key.virtualKey == 115; },
      .onNewWindow =
          [&view](platform::NewWindowRequest& request) {
            request.newWindow = &view;
            request.handled = true;
          },
      .onTitleChanged = [&] { titles.push_back(view.DocumentTitle()); },
      .onScriptMessage = [&](const platform::ScriptMessage& m) { messages.push_back(m.handler + ":" + m.body); },
  });
  platform::ContextMenuRequest menu = view.UserOpensContextMenu({.editable = true}, {"cut", "copy"});
  // The engine's own items stay in front, shown in brackets, and the handler's separator and entry
  // follow them.
  EXPECT_EQ(platform::DescribeMenu(menu.menu), "[cut]|[copy]|-|Mine");
  EXPECT_TRUE(view.UserPressesKey({.virtualKey = 115}).handled);
  EXPECT_FALSE(view.UserPressesKey({.virtualKey = 116}).handled);
  platform::NewWindowRequest opened = view.PageOpensWindow({.uri = "http://a/"});
  EXPECT_EQ(opened.newWindow, &view);
  EXPECT_TRUE(opened.handled);
  // The title event carries no text and its handler asks DocumentTitle(), so the view must store
  // the new title before raising the event.
  view.TitleChanged("Page");
  view.PagePosts({.handler = "Demo", .body = "[1]"});
  EXPECT_THAT(titles, ElementsAre("Page"));
  EXPECT_THAT(messages, ElementsAre("Demo:[1]"));
}

TEST(BrowserViewEventsTest, ClearingNeedsARunningEngine) {
  std::vector<std::string> log;
  test::FakeBrowser view({}, log, Status::Ok());
  std::vector<std::string> outcomes;
  auto record = [&](Status s) { outcomes.push_back(s ? "ok" : s.error()); };
  // The engine has not been activated yet. The callback still runs, with an error, so a caller
  // waiting for the outcome is not left hanging.
  view.ClearBrowsingData(platform::kBrowsingDataCache, record);
  ASSERT_TRUE(view.Activate());
  view.ClearBrowsingData(platform::kBrowsingDataCache | platform::kBrowsingDataPasswords, record);
  EXPECT_THAT(outcomes, ElementsAre("the browser is not running", "ok"));
  // One entry only: the refused request never reached the engine, and the accepted one arrived
  // with both kinds combined as bit flags.
  EXPECT_THAT(view.clearedKinds, ElementsAre(platform::kBrowsingDataCache | platform::kBrowsingDataPasswords));
}

TEST(TopLevelWindowTest, WherePositionsDoNotApplyTheFirstShowKeepsTheGivenLeftAndTop) {
  for (const bool positionsApply : {true, false}) {
    SCOPED_TRACE(positionsApply);
    std::vector<std::string> log;
    test::FakeWindow window("w", 400, 300, log, {0, 0, 1000, 800});
    window.positionsApply = positionsApply;
    window.SetPosition(321, 123);
    window.SetCenterOnFirstShow(true);
    window.Show();
    const platform::Rect b = window.Bounds();
    // Centring a 400 by 300 window in the 1000 by 800 area gives left (1000 - 400) / 2 = 300 and
    // top (800 - 300) / 2 = 250. It overrides SetPosition only where positions apply.
    EXPECT_EQ(b.left, positionsApply ? 300 : 321);
    EXPECT_EQ(b.top, positionsApply ? 250 : 123);
  }
}

TEST(TopLevelWindowTest, MinimisedUntilPresentedHiddenOrRestored) {
  std::vector<std::string> log;
  test::FakeWindow window("w", 400, 300, log, {0, 0, 1000, 800});
  int restores = 0;
  window.SetEvents({.onRestore = [&restores] { ++restores; }});
  window.Minimize();
  EXPECT_FALSE(window.Minimized()) << "a hidden window is not minimised";
  window.Show();
  // Drops the entries made so far, so the final comparison starts with the first minimising of a
  // shown window.
  log.clear();
  window.Minimize();
  EXPECT_TRUE(window.Minimized());
  // Minimising does not hide: the window still counts as visible.
  EXPECT_TRUE(window.Visible());
  window.Present();
  EXPECT_FALSE(window.Minimized());
  EXPECT_EQ(restores, 1);
  window.Minimize();
  window.UserRestores();
  EXPECT_EQ(restores, 2);
  window.Minimize();
  window.Hide();
  EXPECT_FALSE(window.Minimized());
  EXPECT_EQ(restores, 2) << "hiding is no restore";
  // The two "minimize" entries in a row have the user's restore between them, which raises the
  // event but is no request to the window and so is not logged.
  EXPECT_THAT(log, ElementsAre("minimize", "present", "minimize", "minimize", "hide"));
}
}  // namespace
}  // namespace vela
