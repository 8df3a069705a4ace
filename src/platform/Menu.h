// The one toolkit-free menu model. The title-bar menu, the tray menu and the browser's
// context menu are all built from it, and each backend renders the same model, so one logic
// test covers what every menu shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vela::platform {

// A command of the program: chosen by the user, it runs `handler`.
struct MenuAction {
  int id = 0;  // unique within one menu; also the title-bar menu's command id
  std::string label;
  std::vector<uint8_t> icon;  // PNG bytes, or empty for no icon
  std::function<void()> handler;
  bool enabled = true;
};

struct MenuSeparator {};

// An item the browser itself offers and carries out, known by its name ("cut", "copy",
// "paste", "reload", ...). Only context menus hold such items.
struct MenuStockItem {
  std::string name;
  // The text shown for an item the browser lists without a label of its own ("undo" and
  // "redo" on this engine); empty: the browser's label.
  std::string label = {};
};

struct MenuItem;

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
};

struct MenuItem {
  std::variant<MenuAction, MenuSeparator, MenuStockItem, Submenu> value;
};

class Menu {
 public:
  Menu() = default;
  explicit Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}

  Menu& AddAction(MenuAction action);
  Menu& AddSeparator();
  Menu& AddStockItem(std::string name);
  Menu& AddSubmenu(std::string label, Menu submenu);

  const std::vector<MenuItem>& Items() const { return items_; }
  std::vector<MenuItem>& Items() { return items_; }
  bool Empty() const { return items_.empty(); }

  // The action with `id`, searched through submenus too; null when there is none.
  const MenuAction* FindAction(int id) const;
  // Index of the first top-level stock item named `name` (exact, case-sensitive), or -1.
  int FindStockItem(const std::string& name) const;
  // Runs the handler of the action with `id` (enabled and with a handler); false when there
  // is no such action.
  bool Activate(int id) const;

 private:
  std::vector<MenuItem> items_;
};

// A short text of the menu's shape for tests and logs: items joined by "|", separators as
// "-", stock items as "[name]", submenus as "label{...}".
std::string DescribeMenu(const Menu& menu);

}  // namespace vela::platform
