// Hot-key values as the text triggers of desktop shortcut services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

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

// The shortcut session's handle token: one per application id, the same at every start (no
// process id in it), a valid object-path element, and different for ids that read alike.
TEST(PortalSessionTokenTest, StablePerApplicationIdAndValidInAPath) {
  const std::string ids[] = {"run.vela.PortalTest", "run.vela.Portal_Test", "run.vela.幻灯片", "",
                             std::string(300, 'a')};
  std::vector<std::string> tokens;
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const std::string token = PortalSessionToken(id);
    EXPECT_EQ(token, PortalSessionToken(id));
    EXPECT_TRUE(token.starts_with("vela_")) << token;
    EXPECT_LE(token.size(), 5u + 64u + 1u + 8u) << token;
    for (const char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_') << token;
    EXPECT_EQ(token.find(std::to_string(getpid())), std::string::npos) << token;
    tokens.push_back(token);
  }
  EXPECT_EQ(PortalSessionToken("run.vela.PortalTest").substr(0, 25), "vela_run_vela_PortalTest_");
  std::sort(tokens.begin(), tokens.end());
  EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end()) << "two ids share a token";
}

}  // namespace
}  // namespace vela::platform
