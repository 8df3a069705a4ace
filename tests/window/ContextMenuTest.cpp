// The context menu: which of the browser's items stay, in which order, and the program's
// own entries after them; what choosing those entries does.
#include <gtest/gtest.h>

#include "FormFixture.h"
#include "window/ContextMenu.h"

namespace vela {
namespace {

using platform::ContextInfo;
using platform::DescribeMenu;

// The label and its key are one string padded with blanks, so the expected menus must contain
// exactly this spacing.
constexpr char kClear[] = "清除缓存                F4";

// Builds a menu as the browser would offer it, with "-" standing for a separator and any other
// name for a stock item.
platform::Menu Offered(const std::vector<std::string>& names) {
  platform::Menu menu;
  for (const std::string& name : names) {
    if (name == "-")
      menu.AddSeparator();
    else
      menu.AddStockItem(name);
  }
  return menu;
}

// The result follows the program's own order, whatever order the items were offered in: "emoji"
// comes near the end of the text field's list and ends up first. Items outside the allowed set are
// dropped, such as "webkit-action-40" and "other", and "forward" goes even when "back" is allowed.
// The browser's separators vanish as well; the one in the result is placed after "emoji". Saving
// an image needs the image option and a window that is not kept on top, while copying needs only
// the option.
TEST(ContextMenuTable, KeepsTheAllowedItemsInTheFixedOrder) {
  const std::vector<std::string> emptySpot = {"back", "forward", "webkit-action-12", "reload"};
  const std::vector<std::string> textField = {
      "undo", "redo",  "cut",  "copy",    "paste", "pasteAndMatchStyle", "-", "webkit-action-40", "selectAll",
      "-",    "emoji", "back", "forward", "reload"};
  const std::vector<std::string> image = {"webkit-action-5", "saveImageAs", "copyImage", "other", "reload"};
  struct Row {
    const char* place;
    std::vector<std::string> offered;
    bool returnMenu, imageMenu, keepOnTop;
    std::string expected;
  } rows[] = {
      {"empty spot, defaults", emptySpot, false, false, false, "[reload]"},
      {"empty spot, back allowed", emptySpot, true, false, false, "[back]|[reload]"},
      {"text field, back allowed", textField, true, false, false,
       "[emoji]|-|[undo]|[redo]|[cut]|[copy]|[paste]|[pasteAndMatchStyle]|[selectAll]|[back]|[reload]"},
      {"text field, defaults", textField, false, false, false,
       "[emoji]|-|[undo]|[redo]|[cut]|[copy]|[paste]|[pasteAndMatchStyle]|[selectAll]|[reload]"},
      {"image, image items off", image, false, false, false, "[reload]"},
      {"image, image items on", image, false, true, false, "[reload]|[saveImageAs]|[copyImage]"},
      {"image, image items on, kept on top", image, false, true, true, "[reload]|[copyImage]"},
      {"nothing offered", {}, true, true, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.place);
    // New options for each row, so that no setting carries over from the row before.
    OptionSet options;
    options.EX_ReturnMenu = row.returnMenu;
    options.EX_Image_Related_Menu = row.imageMenu;
    options.EX_Keep_on_top = row.keepOnTop;
    platform::Menu menu = Offered(row.offered);
    BuildContextMenu(menu, options);
    EXPECT_EQ(DescribeMenu(menu), row.expected);
  }
}

// Language 2 gives English and the other two values tested, 1 and 3, both give Chinese.
TEST(ContextMenuTable, UndoAndRedoReadInTheProgramsLanguage) {
  const struct {
    int language;
    const char *undo, *redo;
  } rows[] = {{2, "Undo", "Redo"}, {1, "撤销", "重做"}, {3, "撤销", "重做"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    OptionSet options;
    options.EX_Language_ID = row.language;
    platform::Menu menu = Offered({"cut", "redo", "undo"});
    BuildContextMenu(menu, options);
    // The labels are read by position below, so a wrong order has to stop the test here.
    ASSERT_EQ(DescribeMenu(menu), "[undo]|[redo]|[cut]");
    // std::get throws if the entry is not a stock item, so a separator in this place fails the
    // test instead of giving an empty label.
    auto label = [&](size_t i) { return std::get<platform::MenuStockItem>(menu.Items()[i].value).label; };
    EXPECT_EQ(label(0), row.undo);
    EXPECT_EQ(label(1), row.redo);
    EXPECT_EQ(label(2), "") << "the engine's own label stays";
  }
}

// The comparison is exact in case and length, so "COPY" and "cop" find nothing. Of two equal names
// the first is returned. The pointers are compared with the addresses of the menu's items, which
// proves that the item itself is returned and not a copy.
TEST(ContextMenuTable, FindsTheFirstItemOfExactlyThatName) {
  platform::Menu menu = Offered({"copy", "Copy", "copy"});
  ASSERT_NE(FindMenuItemByName(menu, "copy"), nullptr);
  EXPECT_EQ(FindMenuItemByName(menu, "copy"), &menu.Items()[0]);
  EXPECT_EQ(FindMenuItemByName(menu, "Copy"), &menu.Items()[1]);
  EXPECT_EQ(FindMenuItemByName(menu, "COPY"), nullptr);
  EXPECT_EQ(FindMenuItemByName(menu, "cop"), nullptr);
}

// Clearing the cache is offered whatever the options say. About and exit follow in this order,
// each with a separator before it. Private mode selects the white icons; otherwise about is green
// and exit is red.
TEST(ContextMenuTable, OwnEntriesFollowTheOptions) {
  struct Row {
    bool about, fullscreen, privateMode;
    int language;
    std::string expected;
    std::vector<std::string> icons;  // resource names asked for, in order
  } rows[] = {
      {false, false, false, 2, kClear, {}},
      {true, false, false, 2, std::string(kClear) + "|-|About", {"about_green"}},
      {true, false, true, 1, std::string(kClear) + "|-|关于", {"about_white"}},
      {false, true, false, 3, std::string(kClear) + "|-|退出程序", {"exit_red"}},
      {true, true, true, 2, std::string(kClear) + "|-|About|-|Exit", {"about_white", "exit_white"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    OptionSet options;
    options.EX_AboutDialog = row.about;
    options.EX_Launch_Fullscreen = row.fullscreen;
    options.EX_InprivateMode = row.privateMode;
    options.EX_Language_ID = row.language;
    std::vector<std::string> asked;
    // The actions do nothing because only the building of the menu is tested. The form tests below
    // choose the entries for real.
    OwnMenuItems items{.clearCache = [] {},
                       .about = [] {},
                       .exit = [] {},
                       .icon =
                           [&asked](const std::string& name) {
                             asked.push_back(name);
                             // The icon's bytes are the letters of its name, so its size tells
                             // which resource was used: "about_white" gives 11 bytes and
                             // "exit_white" only 10.
                             return std::vector<uint8_t>(name.begin(), name.end());
                           }};
    platform::Menu menu;
    AppendOwnMenuItems(menu, options, items);
    EXPECT_EQ(DescribeMenu(menu), row.expected);
    EXPECT_EQ(asked, row.icons);
    // The clear-cache entry has no icon; the others carry the resource they asked for.
    EXPECT_TRUE(menu.FindAction(kClearCacheMenuCommand)->icon.empty());
    if (row.about) {
      // The about icon is requested before the exit icon, so front() is the right name even when
      // both were asked for.
      EXPECT_EQ(menu.FindAction(kAboutMenuCommand)->icon.size(), asked.front().size());
    }
  }
}

class ContextMenuFormTest : public test::FormFixture {};

// Trimming and the own entries are checked together through a real form. No separator stands
// between the browser's last item and the clear-cache entry, as only about and exit bring one
// along.
TEST_F(ContextMenuFormTest, TheViewShowsTheTrimmedMenuWithTheOwnEntries) {
  options.EX_AboutDialog = true;
  options.EX_ReturnMenu = true;
  auto form = ShownForm();
  ContextInfo field;
  field.editable = true;
  platform::ContextMenuRequest shown = Browser(form->WebView())
                                           .UserOpensContextMenu(field, {"cut", "copy", "paste", "webkit-action-40",
                                                                         "selectAll", "back", "forward", "reload"});
  EXPECT_EQ(DescribeMenu(shown.menu),
            std::string("[cut]|[copy]|[paste]|[selectAll]|[back]|[reload]|") + kClear + "|-|About");
}

// Choosing an entry only posts its action, so each step needs RunPosted() before its effect can be
// seen. A dialog opened directly from Activate() would run while the menu is still on screen. Exit
// comes last because it ends the program.
TEST_F(ContextMenuFormTest, ChosenEntriesActOnTheMainWindowAfterTheMenuClosed) {
  options.EX_AboutDialog = true;
  options.EX_Launch_Fullscreen = true;
  auto form = ShownForm();
  platform::ContextMenuRequest shown = Browser(form->WebView()).UserOpensContextMenu({}, {"reload"});

  ASSERT_TRUE(shown.menu.Activate(kClearCacheMenuCommand));
  EXPECT_TRUE(platform.dialogs.shown.empty());  // not while the menu is open
  platform.app.RunPosted();
  ASSERT_EQ(platform.dialogs.shown.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<platform::ClearBrowsingDataRequest>(platform.dialogs.shown[0]));

  ASSERT_TRUE(shown.menu.Activate(kAboutMenuCommand));
  platform.app.RunPosted();
  // Only the last call is compared, since creating and showing the form has already recorded
  // others.
  EXPECT_EQ(features.calls.back(), "about");

  ASSERT_TRUE(shown.menu.Activate(kExitMenuCommand));
  EXPECT_FALSE(platform.app.terminated);
  platform.app.RunPosted();
  EXPECT_TRUE(platform.app.terminated);  // the close request was allowed and ends the program
}

// One form serves all rows, so what the browser recorded has to be emptied before each choice;
// otherwise the masks of earlier rows would add up.
TEST_F(ContextMenuFormTest, ClearingChoiceClearsTheMainViewsData) {
  auto form = ShownForm();
  struct Row {
    platform::ClearBrowsingChoice choice;
    std::vector<uint32_t> cleared;
  } rows[] = {
      {platform::ClearBrowsingChoice::kNothing, {}},
      {platform::ClearBrowsingChoice::kCache, {platform::kBrowsingDataCache}},
      {platform::ClearBrowsingChoice::kCacheAndPasswords,
       {platform::kBrowsingDataCache | platform::kBrowsingDataAutofill | platform::kBrowsingDataPasswords}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.choice));
    Browser(form->WebView()).clearedKinds.clear();
    // The answer must be queued before the call, because the dialog takes it while
    // ClearBrowsingCache() is running.
    platform.dialogs.answers.push_back(row.choice);
    form->ClearBrowsingCache();
    EXPECT_EQ(Browser(form->WebView()).clearedKinds, row.cleared);
  }
}

}  // namespace
}  // namespace vela
