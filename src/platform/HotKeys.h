// System-wide key combinations: the platform primitive under the hot-key component. A
// combination is given as the hot-key value of the option set: bits 0-7 a Windows
// virtual-key code, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt, 0x10000 Win.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vela::platform {

inline constexpr uint32_t kHotKeyShift = 0x2000;
inline constexpr uint32_t kHotKeyCtrl = 0x4000;
inline constexpr uint32_t kHotKeyAlt = 0x8000;
inline constexpr uint32_t kHotKeyWin = 0x10000;

class IHotKeys {
 public:
  virtual ~IHotKeys() = default;
  // Takes the combination for this program under registration id `id`. False when the
  // system refuses it (another program holds it, or the key has no counterpart).
  virtual bool Grab(uint32_t hotKey, uint16_t id) = 0;
  // Releases the combination registered under `id`; an unknown id does nothing.
  virtual void Release(uint16_t id) = 0;
  // The registration id for a name: the same name always gives the same id, never 0. On X11
  // the atom of the name; it stays until the display closes, so there is nothing to delete.
  virtual uint16_t AtomFor(const std::string& name) = 0;
  // Called on the user-interface thread when a grabbed combination is pressed, with the
  // combination rebuilt from the key and the modifiers held (only bits 0-7 and the modifier
  // bits set).
  virtual void SetPressedHandler(std::function<void(uint32_t hotKey, uint16_t id)> handler) = 0;
  // What the combination does, in the program's language, for desktops that list a
  // program's shortcuts to the user (the portal's shortcut settings); set before Grab.
  virtual void SetDescription(const std::string& description) { (void)description; }
};

}  // namespace vela::platform
