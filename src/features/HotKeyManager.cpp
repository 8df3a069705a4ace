/*
 * Turns hot-key values into system registrations and passes presses on to OnHotKeyPressed.
 * AddHotKey grabs the masked combination but lists the full value; HotKeyMessage then looks
 * presses up in that list. The system object is borrowed and must outlive the manager.
 */
#include "features/HotKeyManager.h"

#include <algorithm>

namespace vela {

namespace {
constexpr uint32_t kModifierBits =
    platform::kHotKeyShift | platform::kHotKeyCtrl | platform::kHotKeyAlt | platform::kHotKeyWin;
}  // namespace

std::string HotKeyAtomName(uint32_t hotKey) { return "HotKeyManagerHotKey" + std::to_string(hotKey); }

// Bits outside the mask are dropped: 0x4041 (Ctrl+A) stays as it is, while 0x1041 becomes 0x41.
uint32_t RegisteredCombination(uint32_t hotKey) { return (hotKey & 0xFFu) | (hotKey & kModifierBits); }

THotKeyManager::THotKeyManager(platform::IHotKeys& system) : system_(system) {
  system_.SetPressedHandler([this](uint32_t value, uint16_t id) { HotKeyMessage(value, id); });
}

THotKeyManager::~THotKeyManager() {
  ClearHotKeys();
  // The handler captures `this`, so it must not remain set after destruction.
  system_.SetPressedHandler({});
}

uint16_t THotKeyManager::AddHotKey(uint32_t HotKey) {
  const uint16_t id = system_.AtomFor(HotKeyAtomName(HotKey));
  // Id 0 signals failure, and the entry is listed only after a successful grab, so ClearHotKeys
  // releases nothing that was not grabbed.
  if (id == 0 || !system_.Grab(RegisteredCombination(HotKey), id)) return 0;
  HotKeyList_.push_back({HotKey, id});
  return id;
}

void THotKeyManager::ClearHotKeys() {
  while (!HotKeyList_.empty()) {
    system_.Release(HotKeyList_.back().Id);
    HotKeyList_.pop_back();
  }
}

void THotKeyManager::HotKeyMessage(uint32_t value, uint16_t id) {
  if (!OnHotKeyPressed) return;
  // A value registered with bits outside the key and modifiers never matches a press.
  const bool listed =
      std::any_of(HotKeyList_.begin(), HotKeyList_.end(), [value](const THotKeyItem& e) { return e.HotKey == value; });
  if (listed) OnHotKeyPressed(value, id);
}

}  // namespace vela
