// The toolkit-free menu model: its shape, lookups and the running of handlers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/ErrorHandler.h"
#include "platform/Menu.h"

namespace vela::platform {
namespace {

// Sample builds one menu with stock items, a separator, actions and a submenu, which the first
// tests describe, activate by id and search by name. Its handlers push their id into the caller's
// vector, so that vector must outlive the menu. The last tests use a single action whose handler
// replaces the menu or throws.
Menu Sample(std::vector<int>& ran) {
  Menu tools;
  tools.AddAction({.id = 7, .label = "Deep", .handler = [&ran] { ran.push_back(7); }});
  Menu menu;
  menu.AddStockItem("cut")
      .AddStockItem("copy")
      .AddSeparator()
      .AddAction({.id = 1, .label = "About", .handler = [&ran] { ran.push_back(1); }})
      .AddAction({.id = 2, .label = "Off", .handler = [&ran] { ran.push_back(2); }, .enabled = false})
      .AddAction({.id = 3, .label = "Bare"})
      .AddSubmenu("Tools", tools);
  return menu;
}

TEST(MenuModelTest, DescribesEveryKindOfItem) {
  std::vector<int> ran;
  EXPECT_EQ(DescribeMenu(Sample(ran)), "[cut]|[copy]|-|About|Off|Bare|Tools{Deep}");
  EXPECT_EQ(DescribeMenu(Menu{}), "");
}

TEST(MenuModelTest, ActivationRunsOnlyEnabledActionsWithHandlers) {
  struct Row {
    int id;
    bool activated;
  } rows[] = {{1, true}, {2, false}, {3, false}, {7, true}, {99, false}, {0, false}};
  // Action 2 is disabled, 3 has no handler, 7 is reached inside the submenu, and 99 and 0 belong
  // to no action.
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "id " << row.id);
    std::vector<int> ran;
    Menu menu = Sample(ran);
    EXPECT_EQ(menu.Activate(row.id), row.activated);
    EXPECT_EQ(ran.size(), row.activated ? 1u : 0u);
    if (row.activated) {
      EXPECT_EQ(ran[0], row.id);
    }
  }
}

TEST(MenuModelTest, StockItemsAreFoundByExactName) {
  std::vector<int> ran;
  Menu menu = Sample(ran);
  EXPECT_EQ(menu.FindStockItem("cut"), 0);
  EXPECT_EQ(menu.FindStockItem("copy"), 1);
  EXPECT_EQ(menu.FindStockItem("Copy"), -1);
  EXPECT_EQ(menu.FindStockItem("About"), -1);  // an action, not a stock item
}

TEST(MenuModelTest, AHandlerMayReplaceTheMenuThatRunsIt) {
  Menu menu;
  bool ran = false;
  menu.AddAction({.id = 1, .label = "Rebuild", .handler = [&] {
                    // This destroys the item whose handler is running. The next line still uses
                    // the captured references, so Activate has to keep the handler alive during
                    // the call.
                    menu = Menu{};
                    ran = true;
                  }});
  EXPECT_TRUE(menu.Activate(1));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(menu.Empty());
}

TEST(MenuModelTest, AnEscapingErrorGoesToTheDefaultHandler) {
  std::vector<std::string> reported;
  SetDefaultErrorHandler([&](const std::string& text) { reported.push_back(text); });
  Menu menu;
  menu.AddAction({.id = 1, .label = "Fail", .handler = [] { throw std::runtime_error("broken"); }});
  EXPECT_TRUE(menu.Activate(1));
  // The handler refers to the local vector, so it is removed before the test ends.
  SetDefaultErrorHandler({});
  EXPECT_THAT(reported, ::testing::ElementsAre("broken"));
}

}  // namespace
}  // namespace vela::platform
