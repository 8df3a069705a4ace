// The browser's context menu: the browser's own items trimmed to a fixed set of editing and
// navigation entries chosen by the options, followed by the program's own entries.
#pragma once

#include <functional>
#include <string>

#include "platform/Menu.h"
#include "startup/uOptions_Param.h"

namespace vela {

// Command ids of the program's own context-menu entries.
inline constexpr int kClearCacheMenuCommand = 3101;
inline constexpr int kAboutMenuCommand = 3102;
inline constexpr int kExitMenuCommand = 3103;
// "清除缓存", sixteen blanks, "F4".
inline constexpr char kClearCacheMenuLabel[] = "清除缓存                F4";

// The first top-level item of `menu` named exactly `name`; null when there is none.
const platform::MenuItem* FindMenuItemByName(const platform::Menu& menu, const std::string& name);

// Keeps, in the fixed order, the browser items the options allow; removes all others.
void BuildContextMenu(platform::Menu& menu, const OptionSet& options);

// What the program's own entries do, and where their icons come from.
struct OwnMenuItems {
  std::function<void()> clearCache;
  std::function<void()> about;
  std::function<void()> exit;
  // The PNG bytes of a named data resource; empty when it is missing.
  std::function<std::vector<uint8_t>(const std::string& name)> icon;
};

// Appends the clear-cache entry, then about and exit as the options ask.
void AppendOwnMenuItems(platform::Menu& menu, const OptionSet& options, const OwnMenuItems& items);

}  // namespace vela
