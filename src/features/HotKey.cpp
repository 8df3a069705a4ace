#include "features/HotKey.h"

namespace vela {

std::string HotKeyDescription(int languageId) {
  return languageId == TDataModule_Image::kEnglish ? "Show or hide the main window" : "显示或隐藏主窗口";
}

void HotKey::Register() {
  // Desktops that list a program's shortcuts (the portal's settings) show what it does.
  ctx_.platform.HotKeys().SetDescription(HotKeyDescription(ctx_.options.EX_Language_ID));
  HotKeyManager1_ = std::make_unique<THotKeyManager>(ctx_.platform.HotKeys());
  HotKeyManager1_->OnHotKeyPressed = [this](uint32_t hotKey, uint16_t index) {
    ctx_.form.HotKeyPressed(hotKey, index);
  };
  (void)HotKeyManager1_->AddHotKey(static_cast<uint32_t>(ctx_.options.EX_Hotkey));
}

}  // namespace vela
