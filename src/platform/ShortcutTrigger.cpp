#include "platform/ShortcutTrigger.h"

#include "platform/HotKeys.h"
#include "platform/VirtualKeys.h"

namespace vela::platform {

std::string ShortcutTrigger(uint32_t hotKey, const std::function<std::string(uint32_t keysym)>& keysymName) {
  const uint32_t keysym = VirtualKeyToKeysym(static_cast<uint8_t>(hotKey & 0xFF));
  if (keysym == 0 || !keysymName) return {};
  const std::string key = keysymName(keysym);
  if (key.empty()) return {};
  std::string trigger;
  if (hotKey & kHotKeyCtrl) trigger += "CTRL+";
  if (hotKey & kHotKeyAlt) trigger += "ALT+";
  if (hotKey & kHotKeyShift) trigger += "SHIFT+";
  if (hotKey & kHotKeyWin) trigger += "LOGO+";
  return trigger + key;
}

}  // namespace vela::platform
