// The hot-key component: value layout, registration ids, refused grabs, presses, clearing;
// and the virtual-key codes' X key symbols.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakePlatform.h"
#include "features/HotKeyManager.h"
#include "platform/VirtualKeys.h"

namespace vela {
namespace {

using ::testing::ElementsAre;

// Follows a hot key from its value to the grab, the press and the release, with a fake system in
// place of the real one. The value as given names the atom that serves as registration id, while
// only the registered part of it is grabbed. A press brings back that registered part, so a value
// with unused bits is grabbed but never matched. The key symbol table is checked separately,
// without the manager.
TEST(HotKeyManagerTest, ValueLayoutAndAtomNames) {
  const struct {
    uint32_t value;
    uint32_t registered;
    const char* atomName;
  } rows[] = {
      {0xC058, 0xC058, "HotKeyManagerHotKey49240"},                 // Ctrl+Alt+X
      {0x2000 | 0x70, 0x2070, "HotKeyManagerHotKey8304"},           // Shift+F1
      {0x10000 | 'E', 0x10045, "HotKeyManagerHotKey65605"},         // Win+E
      {0x1F00 | 0xC058, 0xC058, "HotKeyManagerHotKey57176"},        // unused bits 8-12
      {0xFFFE0000u | 0x41, 0x41, "HotKeyManagerHotKey4294836289"},  // unused bits 17-31
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(RegisteredCombination(row.value), row.registered);
    EXPECT_EQ(HotKeyAtomName(row.value), row.atomName);
  }
}

TEST(HotKeyManagerTest, RegistersUnderTheAtomAndRaisesOnlyListedValues) {
  // Declared outside the block so that it outlives the manager, whose destructor still calls it.
  test::FakeHotKeys system;
  std::vector<std::pair<uint32_t, uint16_t>> pressed;
  {
    THotKeyManager manager(system);
    manager.OnHotKeyPressed = [&](uint32_t value, uint16_t id) { pressed.emplace_back(value, id); };
    const uint16_t id = manager.AddHotKey(0xC058);
    EXPECT_EQ(id, system.atoms.at("HotKeyManagerHotKey49240"));
    EXPECT_EQ(manager.AddHotKey(0xC058), id) << "the same value gives the same id";
    // The value is 0x414B; without bit 8 it is grabbed as 0x404B.
    const uint16_t odd = manager.AddHotKey(0x100 | 0x4000 | 'K');
    EXPECT_THAT(system.grabbed,
                ElementsAre(std::pair<uint32_t, uint16_t>{0xC058, id}, std::pair<uint32_t, uint16_t>{0xC058, id},
                            std::pair<uint32_t, uint16_t>{0x404B, odd}));

    system.UserPresses(0xC058, id);
    system.UserPresses(0x404B, odd);  // its press rebuilds a value without bit 8: not listed
    EXPECT_THAT(pressed, ElementsAre(std::pair<uint32_t, uint16_t>{0xC058, id}));

    system.refuse = true;
    // 0 means refused and cannot be mistaken for an id here, since the fake's ids start at 0xC000.
    EXPECT_EQ(manager.AddHotKey(0x8000 | 'Q'), 0);
    // The three entries are 0xC058 twice and 0x414B once: a repeated value is listed again.
    EXPECT_EQ(manager.HotKeyList().size(), 3u) << "a refused combination is not listed";
    // Emptied so that the checks after the block count only what the destructor releases.
    system.released.clear();
  }
  // Destruction clears the list from the last entry to the first and lets go of the handler.
  ASSERT_EQ(system.released.size(), 3u);
  // 16715 is 0x414B, so the atom name still contains bit 8, which the grab leaves out.
  EXPECT_EQ(system.released[0], system.atoms.at("HotKeyManagerHotKey16715"));
  EXPECT_FALSE(system.pressed);
}

TEST(VirtualKeysTest, CodesMapToKeySymbols) {
  const struct {
    uint8_t vk;
    uint32_t keysym;
  } rows[] = {{'X', XK_x},
              {'0', XK_0},
              {0x70, XK_F1},
              {0x87, XK_F24},
              {0x60, XK_KP_0},
              {0x6B, XK_KP_Add},
              {0x0D, XK_Return},
              {0x1B, XK_Escape},
              {0x20, XK_space},
              {0x2E, XK_Delete},
              {0x25, XK_Left},
              {0xBA, XK_semicolon},
              {0xC0, XK_grave},
              {0xDE, XK_apostrophe},
              {0xAD, XF86XK_AudioMute},
              {0x00, 0},
              {0x07, 0},
              {0xFF, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.vk));
    // Letters give the lower-case symbol, 'X' becoming XK_x, and a code without a symbol gives 0,
    // as 0x07 does.
    EXPECT_EQ(platform::VirtualKeyToKeysym(row.vk), row.keysym);
  }
}

}  // namespace
}  // namespace vela
