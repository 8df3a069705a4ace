/*
 * Turns a hot-key value into the text trigger of a desktop shortcut service, and an application id
 * into a stable session token; neither function keeps state between calls.
 */
#include "platform/ShortcutTrigger.h"

#include "platform/HotKeys.h"
#include "platform/VirtualKeys.h"
#include "support/TextHash.h"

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

std::string PortalSessionToken(std::string_view applicationId) {
  constexpr size_t kReadablePart = 64;
  std::string token = "vela_";
  for (const char c : applicationId.substr(0, kReadablePart)) {
    // Written-out ASCII ranges keep the token independent of the locale, which isalnum would not.
    // "org.a-b" gives "vela_org_a_b_" and then the hash.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    token += plain ? c : '_';
  }
  return token + "_" + TextHashHex(applicationId);
}

}  // namespace vela::platform
