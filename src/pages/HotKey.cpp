/*
 * Creates the hot-key manager, routes its presses to the main form, then adds the key from the
 * options.
 */
#include "pages/HotKey.h"

namespace vela {

void HotKey::Register() {
  HotKeyManager1_ = std::make_unique<THotKeyManager>(ctx_.platform.HotKeys());
  HotKeyManager1_->OnHotKeyPressed = [this](uint32_t hotKey, uint16_t index) {
    ctx_.form.HotKeyPressed(hotKey, index);
  };
  (void)HotKeyManager1_->AddHotKey(static_cast<uint32_t>(ctx_.options.EX_Hotkey));
}

}  // namespace vela
