#include "window/uClearBrowsingData_Form.h"

#include <variant>

#include "platform/BrowserView.h"
#include "support/Helpers.h"

namespace vela {

platform::ClearBrowsingDataRequest TForm_ClearBrowsingData::Request(const std::string& programPath) {
  platform::ClearBrowsingDataRequest request;
  request.caption = "清理系统缓存数据";
  request.checkBox = "  清除缓存，同时清除缓存的密码";
  request.hint = "提示：勾选后，原来缓存的密码将会被清除，登录的地方需要重新登陆！";
  request.button = "立即清理";
  // Programs that carry the button's pictures show them; the others show the button's text.
  if (!programPath.empty()) {
    LoadResourceToBytes(programPath, "清理缓存64", request.buttonImage);
    LoadResourceToBytes(programPath, "清理缓存64hot", request.buttonHotImage);
  }
  return request;
}

uint8_t AskClearBrowsingData(platform::IDialogs& dialogs, platform::TopLevelWindow* owner,
                             const std::string& programPath) {
  const platform::DialogResult result = dialogs.ShowDialog(TForm_ClearBrowsingData::Request(programPath), owner);
  const auto* choice = std::get_if<platform::ClearBrowsingChoice>(&result);
  return choice ? static_cast<uint8_t>(*choice) : TForm_ClearBrowsingData::kNothing;
}

uint32_t BrowsingDataKindsFor(uint8_t choice) {
  switch (choice) {
    case TForm_ClearBrowsingData::kCache:
      return platform::kBrowsingDataCache;
    case TForm_ClearBrowsingData::kCacheAndPasswords:
      // The browser engine keeps no autofill entries or saved passwords of its own, so on it
      // these two kinds clear nothing more than the caches; they are asked all the same.
      return platform::kBrowsingDataCache | platform::kBrowsingDataAutofill | platform::kBrowsingDataPasswords;
    default:
      return 0;
  }
}

}  // namespace vela
