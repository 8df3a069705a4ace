// New-window requests in both modes, and the tab strip of tab mode: opening and reusing
// tabs, captions, the close button and closing tabs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "FormFixture.h"
#include "os/ProgramFile.h"
#include "pages/PageControl.h"

namespace vela {
namespace {

using platform::MouseButton;
using platform::NewWindowRequest;

TEST(TabCaption, FollowsTheTitleRule) {
  struct Row {
    std::string title, caption;
  } rows[] = {
      {"", "    "},
      {"Hello world", "   HELLO WORLD "},
      {"index.html", "        PAGEHOST   "},
      {"My Index.HTML page", "        PAGEHOST   "},
      {"index.htm", "   INDEX.HTM "},
      {"Übersicht ärger", "   ÜBERSICHT äRGER "},
      {"页面 abc", "   页面 ABC "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(TabCaptionFor(row.title), row.caption);
  }
}

TEST(TabCaption, CloseButtonSizesFollowTheScaleTable) {
  struct Row {
    int scale;
    int side, glyph;  // 0: not in the table
  } rows[] = {{100, 17, 12}, {125, 22, 16}, {150, 27, 16}, {175, 32, 18}, {200, 34, 22}, {225, 39, 30},
              {250, 43, 32}, {300, 50, 36}, {350, 59, 36}, {110, 0, 0},   {400, 0, 0},   {0, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scale);
    std::optional<CloseButtonSize> size = CloseButtonSizeForScale(row.scale);
    ASSERT_EQ(size.has_value(), row.side != 0);
    if (!size) continue;
    EXPECT_EQ(size->side, row.side);
    EXPECT_EQ(size->glyphSide, row.glyph);
  }
}

class NewWindowTest : public test::FormFixture {
 protected:
  static NewWindowRequest Request(const std::string& uri) {
    return NewWindowRequest{.uri = uri, .name = "_blank", .userInitiated = true};
  }
};

TEST_F(NewWindowTest, SingleViewModeShowsThePageInTheMainView) {
  auto form = ShownForm();
  platform::BrowserView* main = form->WebView();
  NewWindowRequest answered = Browser(main).PageOpensWindow(Request("http://localhost/PAGEHOST/123/b.html"));
  EXPECT_TRUE(answered.handled);
  EXPECT_EQ(answered.newWindow, main);
  EXPECT_EQ(main->Uri(), "http://localhost/PAGEHOST/123/b.html");
  EXPECT_EQ(platform.log.back(), "navigate:http://localhost/PAGEHOST/123/b.html");
  EXPECT_EQ(form->PageControl(), nullptr);
  EXPECT_EQ(Count("browser:create"), 1u);
}

TEST_F(NewWindowTest, TabModeStartsWithOneTabAndNoViewOfTheWindow) {
  options.EX_TabStyle = true;
  options.EX_InprivateMode = true;
  auto form = ShownForm();
  EXPECT_EQ(form->WebView(), nullptr);
  ASSERT_NE(form->PageControl(), nullptr);
  TPageControl& tabs = *form->PageControl();
  EXPECT_TRUE(tabs.Strip().Visible());
  ASSERT_EQ(tabs.TabCount(), 1);
  EXPECT_EQ(tabs.Strip().ActiveIndex(), 0);
  platform::BrowserView* view = tabs.ViewOf(0);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->Active());
  EXPECT_EQ(view->Uri(), kStart);
  EXPECT_EQ(view->Config().dataFolder, root.path() + os::kPathSeparator + "PAGEHOST");
  EXPECT_FALSE(view->Config().dataFolderExclusive);
  EXPECT_TRUE(view->Config().privateMode);
  EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/PAGEHOST"));
  EXPECT_EQ(tabs.Strip().Caption(0), "");
}

TEST_F(NewWindowTest, TabModeReusesTheTabShowingExactlyTheAddress) {
  options.EX_TabStyle = true;
  auto form = ShownForm();
  TPageControl& tabs = *form->PageControl();
  test::FakeBrowser& first = Browser(tabs.ViewOf(0));

  NewWindowRequest answered = first.PageOpensWindow(Request("http://localhost/b.html"));
  EXPECT_TRUE(answered.handled);
  ASSERT_EQ(tabs.TabCount(), 2);
  EXPECT_EQ(tabs.Strip().ActiveIndex(), 1);
  // The new tab's view is the new window: made for the request of the view that asked, it
  // receives that request from the engine (method, body, referrer) and loads nothing itself.
  EXPECT_EQ(answered.newWindow, tabs.ViewOf(1));
  EXPECT_EQ(tabs.ViewOf(1)->Opener(), &first);
  EXPECT_TRUE(tabs.ViewOf(1)->Active());
  EXPECT_EQ(tabs.ViewOf(1)->Uri(), "http://localhost/b.html");
  EXPECT_EQ(Count("navigate:http://localhost/b.html"), 0u);

  // The same address again: the second tab becomes current and loads it again.
  tabs.Strip().SetActiveIndex(0);
  answered = first.PageOpensWindow(Request("http://localhost/b.html"));
  EXPECT_EQ(tabs.TabCount(), 2);
  EXPECT_EQ(tabs.Strip().ActiveIndex(), 1);
  EXPECT_EQ(answered.newWindow, tabs.ViewOf(1));
  EXPECT_EQ(Count("navigate:http://localhost/b.html"), 1u);

  // A page asking for its own address gets its own tab.
  answered = first.PageOpensWindow(Request(kStart));
  EXPECT_EQ(tabs.TabCount(), 2);
  EXPECT_EQ(tabs.Strip().ActiveIndex(), 0);

  // The comparison is exact: case and a trailing "/" make other addresses.
  for (const char* other : {"http://localhost/B.html", "http://localhost/b.html/"}) {
    SCOPED_TRACE(other);
    const int before = tabs.TabCount();
    (void)first.PageOpensWindow(Request(other));
    EXPECT_EQ(tabs.TabCount(), before + 1);
    EXPECT_EQ(tabs.Strip().ActiveIndex(), before);
  }
}

TEST_F(NewWindowTest, OnlyWebAddressesAreOpenedFromANewWindowRequest) {
  // What a frame may ask for in a new window, in both modes: "main" (shown in the main view
  // or a tab), "blank" (an empty tab its opener fills), "refused" (nothing opens).
  struct Row {
    const char* uri;
    const char* single;
    const char* tabs;
  } rows[] = {
      {"http://localhost/PAGEHOST/123/b.html", "main", "main"},
      {"HTTPS://example.org/", "main", "main"},
      {"file:///etc/passwd", "refused", "refused"},
      {"data:text/html,<script>alert(1)</script>", "refused", "refused"},
      {"javascript:alert(1)", "refused", "refused"},
      {"JavaScript:alert(1)", "refused", "refused"},
      {"ftp://example.org/", "refused", "refused"},
      {"about:blank", "refused", "blank"},
      {"", "refused", "blank"},
  };
  for (bool tabMode : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(tabMode ? "tabs " : "single ") + row.uri);
      options = OptionSet{};
      options.EX_TabStyle = tabMode;
      platform.log.clear();
      auto form = ShownForm();
      platform::BrowserView* asking = tabMode ? form->PageControl()->ViewOf(0) : form->WebView();
      const std::string shownBefore = asking->Uri();
      NewWindowRequest answered = Browser(asking).PageOpensWindow(Request(row.uri));
      EXPECT_TRUE(answered.handled);  // never the engine's own window
      const std::string expected = tabMode ? row.tabs : row.single;
      const int tabs = tabMode ? form->PageControl()->TabCount() : 0;
      if (expected == "refused") {
        EXPECT_EQ(answered.newWindow, nullptr);
        EXPECT_EQ(asking->Uri(), shownBefore);
        EXPECT_EQ(Count(std::string("navigate:") + row.uri), 0u);
        if (tabMode) {
          EXPECT_EQ(tabs, 1);
        }
      } else if (!tabMode) {
        EXPECT_EQ(answered.newWindow, asking);
        EXPECT_EQ(asking->Uri(), row.uri);
      } else {
        EXPECT_EQ(tabs, 2);
        EXPECT_EQ(answered.newWindow, form->PageControl()->ViewOf(1));
      }
    }
  }
}

TEST_F(NewWindowTest, UrlModeOpensItsOwnFileOriginToo) {
  options.EX_is_URL = true;
  options.EX_Web_URL_File = "file:///opt/app/index.html";
  auto form = ShownForm();
  NewWindowRequest answered = Browser(form->WebView()).PageOpensWindow(Request("file:///opt/app/help.html"));
  EXPECT_EQ(answered.newWindow, form->WebView());
  EXPECT_EQ(form->WebView()->Uri(), "file:///opt/app/help.html");
  // A program showing the local server's pages opens no file address.
  options = OptionSet{};
  auto local = ShownForm();
  answered = Browser(local->WebView()).PageOpensWindow(Request("file:///opt/app/help.html"));
  EXPECT_EQ(answered.newWindow, nullptr);
}

TEST_F(NewWindowTest, TabViewsGetTheHandlersOfTheMainWindow) {
  options.EX_TabStyle = true;
  options.EX_AboutDialog = true;
  auto form = ShownForm();
  TPageControl& tabs = *form->PageControl();
  (void)Browser(tabs.ViewOf(0)).PageOpensWindow(Request("http://localhost/b.html"));
  test::FakeBrowser& second = Browser(tabs.ViewOf(1));

  second.TitleChanged("Second page");
  EXPECT_EQ(tabs.Strip().Caption(1), "   SECOND PAGE ");
  EXPECT_EQ(tabs.Strip().Caption(0), "");
  second.TitleChanged("index.html - start");
  EXPECT_EQ(tabs.Strip().Caption(1), "        PAGEHOST   ");

  EXPECT_EQ(platform::DescribeMenu(second.UserOpensContextMenu({}, {"reload"}).menu),
            "[reload]|清除缓存                F4|-|About");
  EXPECT_TRUE(second.UserPressesKey({.virtualKey = 115}).handled);
  platform.app.RunPosted();  // the clearing dialog opens after the key event
  EXPECT_EQ(platform.dialogs.shown.size(), 1u);
}

TEST_F(NewWindowTest, CloseButtonShowsOnTheCurrentTabWithTwoOrMoreTabs) {
  options.EX_TabStyle = true;
  auto form = ShownForm();
  TPageControl& tabs = *form->PageControl();
  platform.lastWindow->scalePercent = 100;
  tabs.RedrawTabs();
  EXPECT_FALSE(tabs.Strip().CloseButton().visible);
  EXPECT_EQ(tabs.Strip().CaptionColour(0), kActiveTabColour);

  (void)Browser(tabs.ViewOf(0)).PageOpensWindow(Request("http://localhost/b.html"));
  platform::CloseButtonLook look = tabs.Strip().CloseButton();
  EXPECT_TRUE(look.visible);
  EXPECT_EQ(look.tabIndex, 1);
  EXPECT_EQ(look.side, 17);
  EXPECT_EQ(look.glyphSide, 12);
  EXPECT_EQ(tabs.Strip().CaptionColour(1), kActiveTabColour);
  EXPECT_EQ(tabs.Strip().CaptionColour(0), std::nullopt);
  EXPECT_EQ(tabs.Strip().CloseButtonToolTip(), "关闭当前页面");

  // A scale outside the table keeps the sizes in use; a listed one changes them.
  platform.lastWindow->scalePercent = 110;
  tabs.RedrawTabs();
  EXPECT_EQ(tabs.Strip().CloseButton().side, 17);
  platform.lastWindow->scalePercent = 200;
  tabs.RedrawTabs();
  EXPECT_EQ(tabs.Strip().CloseButton().side, 34);
  EXPECT_EQ(tabs.Strip().CloseButton().glyphSide, 22);
}

TEST_F(NewWindowTest, ClosingTabsNeverClosesTheLastOneAndRunsTheDestroyHandling) {
  options.EX_TabStyle = true;
  auto form = ShownForm();
  TPageControl& tabs = *form->PageControl();
  test::FakeTabStrip& strip = *platform.lastTabStrip;

  // One tab: neither the close button nor a double click closes it.
  strip.UserClosesTab();
  strip.UserPressesMouse(0, MouseButton::kLeft, true);
  EXPECT_EQ(tabs.TabCount(), 1);
  EXPECT_EQ(Count("sleep:500"), 0u);

  (void)Browser(tabs.ViewOf(0)).PageOpensWindow(Request("http://localhost/b.html"));
  (void)Browser(tabs.ViewOf(0)).PageOpensWindow(Request("http://localhost/c.html"));
  ASSERT_EQ(tabs.TabCount(), 3);

  // A double click closes a tab other than the first; other clicks do nothing.
  strip.UserPressesMouse(0, MouseButton::kLeft, true);
  strip.UserPressesMouse(1, MouseButton::kLeft, false);
  strip.UserPressesMouse(1, MouseButton::kRight, true);
  EXPECT_EQ(tabs.TabCount(), 3);
  strip.UserChoosesTab(1);
  EXPECT_EQ(tabs.Strip().CloseButton().tabIndex, 1);
  strip.UserPressesMouse(1, MouseButton::kLeft, true);
  ASSERT_EQ(tabs.TabCount(), 2);
  EXPECT_EQ(tabs.ViewOf(1)->Uri(), "http://localhost/c.html");
  EXPECT_EQ(Count("sleep:500"), 1u);

  // The button sits on the tab that took the closed one's place (same index, other tab).
  EXPECT_EQ(tabs.Strip().ActiveIndex(), 1);
  EXPECT_EQ(platform.log.back(), "tab:closebutton:1:visible");

  // The close button closes the current tab, the first one too while others remain.
  strip.SetActiveIndex(0);
  strip.UserClosesTab();
  ASSERT_EQ(tabs.TabCount(), 1);
  EXPECT_EQ(tabs.ViewOf(0)->Uri(), "http://localhost/c.html");
  EXPECT_EQ(Count("sleep:500"), 2u);
  EXPECT_FALSE(tabs.Strip().CloseButton().visible);

  // At the end the last tab goes too, with the window's own destroy handling before it.
  form.reset();
  EXPECT_EQ(Count("sleep:500"), 4u);
}

TEST_F(NewWindowTest, AFailingPageViewIsToldAndItsTabStays) {
  options.EX_TabStyle = true;
  platform.browserStart = Error{"the engine is missing"};
  auto form = ShownForm();
  ASSERT_EQ(form->PageControl()->TabCount(), 1);
  ASSERT_EQ(platform.boxes.shown.size(), 1u);
  EXPECT_EQ(platform.boxes.shown[0].text, "the engine is missing");
  EXPECT_EQ(platform.boxes.shown[0].caption, "出错啦");
  EXPECT_EQ(platform.boxes.shown[0].icon, platform::MessageIcon::kError);
}

}  // namespace
}  // namespace vela
