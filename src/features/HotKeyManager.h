// THotKeyManager: the hot-key component. It registers system-wide key combinations given as
// hot-key values (bits 0-7 virtual key, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt, 0x10000 Win)
// under the id of the name "HotKeyManagerHotKey" + the value in decimal, and raises
// OnHotKeyPressed for a press of a registered combination.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/HotKeys.h"

namespace vela {

struct THotKeyItem {
  uint32_t HotKey = 0;
  uint16_t Id = 0;
};

using TOnHotKeyPressed = std::function<void(uint32_t HotKey, uint16_t Index)>;

// The name whose atom is the registration id of `hotKey`.
std::string HotKeyAtomName(uint32_t hotKey);
// The part of a value that is registered: the virtual key and the four modifier bits.
uint32_t RegisteredCombination(uint32_t hotKey);

class THotKeyManager {
 public:
  explicit THotKeyManager(platform::IHotKeys& system);
  // Unregisters every combination (ClearHotKeys).
  ~THotKeyManager();
  THotKeyManager(const THotKeyManager&) = delete;
  THotKeyManager& operator=(const THotKeyManager&) = delete;

  // Registers the combination; its id, or 0 when the system refuses it (the list is then
  // unchanged).
  uint16_t AddHotKey(uint32_t HotKey);
  // Unregisters and forgets every entry, the last first.
  void ClearHotKeys();

  TOnHotKeyPressed OnHotKeyPressed;
  const std::vector<THotKeyItem>& HotKeyList() const { return HotKeyList_; }

 private:
  // A press reported by the system, the value rebuilt from its key and modifiers.
  void HotKeyMessage(uint32_t value, uint16_t id);

  platform::IHotKeys& system_;
  std::vector<THotKeyItem> HotKeyList_;
};

}  // namespace vela
