// Hot-key values as the text triggers of desktop shortcut services.
#include <gtest/gtest.h>

#include <map>

#include "platform/HotKeys.h"
#include "platform/ShortcutTrigger.h"

namespace vela::platform {
namespace {

// A few X key symbols and their names, as the toolkit names them.
std::string Name(uint32_t keysym) {
  static const std::map<uint32_t, std::string> names = {
      {0x0078, "x"}, {0x0031, "1"}, {0xFFC2, "F5"}, {0xFF0D, "Return"}, {0x0020, "space"}};
  auto found = names.find(keysym);
  return found == names.end() ? std::string() : found->second;
}

TEST(ShortcutTriggerTest, ModifiersThenTheKeySymbolName) {
  const struct {
    const char* name;
    uint32_t hotKey;
    const char* trigger;
  } rows[] = {
      {"ctrl alt x", kHotKeyCtrl | kHotKeyAlt | 'X', "CTRL+ALT+x"},
      {"shift f5", kHotKeyShift | 0x74, "SHIFT+F5"},
      {"win digit", kHotKeyWin | '1', "LOGO+1"},
      {"all four", kHotKeyCtrl | kHotKeyAlt | kHotKeyShift | kHotKeyWin | 0x0D, "CTRL+ALT+SHIFT+LOGO+Return"},
      {"no modifier", 0x20, "space"},
      {"unused bits are not keys", 0x100 | kHotKeyCtrl | 'X', "CTRL+x"},
      {"key without a symbol", kHotKeyCtrl | 0x07, ""},
      {"symbol without a name", kHotKeyCtrl | 'Q', ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ShortcutTrigger(row.hotKey, &Name), row.trigger);
  }
}

}  // namespace
}  // namespace vela::platform
