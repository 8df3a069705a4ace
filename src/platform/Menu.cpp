/*
 * Builds menus as trees of items held by value, then finds, runs and describes their entries. The
 * adding functions return the menu, so calls chain; lookup by id and the text description recurse
 * into submenus.
 */
#include "platform/Menu.h"

#include "platform/ErrorHandler.h"
#include "support/Overloaded.h"

namespace vela::platform {

namespace {

// Depth first in display order, so the first match wins if an id occurs twice. The pointer leads
// into the item vectors and is valid only until they change.
const MenuAction* FindIn(const std::vector<MenuItem>& items, int id) {
  for (const MenuItem& item : items) {
    if (const auto* action = std::get_if<MenuAction>(&item.value); action && action->id == id) return action;
    if (const auto* sub = std::get_if<Submenu>(&item.value)) {
      if (const MenuAction* found = FindIn(sub->items, id)) return found;
    }
  }
  return nullptr;
}

// An action "Open", a separator and a submenu "More" holding "A" and "B" give "Open|-|More{A|B}".
void Describe(const std::vector<MenuItem>& items, std::string& out) {
  bool first = true;
  for (const MenuItem& item : items) {
    if (!first) out += "|";
    first = false;
    std::visit(Overloaded{[&](const MenuAction& a) { out += a.label; }, [&](const MenuSeparator&) { out += "-"; },
                          [&](const MenuStockItem& s) { out += "[" + s.name + "]"; },
                          [&](const Submenu& s) {
                            out += s.label + "{";
                            Describe(s.items, out);
                            out += "}";
                          }},
               item.value);
  }
}

}  // namespace

Menu& Menu::AddAction(MenuAction action) {
  items_.push_back({std::move(action)});
  return *this;
}

Menu& Menu::AddSeparator() {
  items_.push_back({MenuSeparator{}});
  return *this;
}

Menu& Menu::AddStockItem(std::string name) {
  items_.push_back({MenuStockItem{std::move(name)}});
  return *this;
}

Menu& Menu::AddSubmenu(std::string label, Menu submenu) {
  // Only the items are taken over; the submenu has no tie to the Menu object it came from.
  items_.push_back({Submenu{std::move(label), std::move(submenu.items_)}});
  return *this;
}

const MenuAction* Menu::FindAction(int id) const { return FindIn(items_, id); }

int Menu::FindStockItem(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (const auto* stock = std::get_if<MenuStockItem>(&items_[i].value); stock && stock->name == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool Menu::Activate(int id) const {
  const MenuAction* action = FindAction(id);
  if (!action || !action->enabled || !action->handler) return false;
  // A copy: the handler may rebuild the menu that holds the action.
  const std::function<void()> handler = action->handler;
  // An exception from the handler is reported here and goes no further, so the result is true even
  // then.
  GuardedCall(handler);
  return true;
}

std::string DescribeMenu(const Menu& menu) {
  std::string out;
  Describe(menu.Items(), out);
  return out;
}

}  // namespace vela::platform
