#include "window/uExitPassword_Form.h"

#include <variant>

namespace vela {

platform::ExitPasswordRequest TForm_ExitPassword::Request() {
  platform::ExitPasswordRequest request;
  request.caption = "退出";
  request.label = "退出密码：";
  request.okButton = "确认";
  request.okEnabled = &TForm_ExitPassword::OkEnabled;
  return request;
}

bool TForm_ExitPassword::OkEnabled(const std::string& text) {
  // Blanks and control characters are the bytes up to the space; multi-byte UTF-8 letters
  // never contain such a byte, so a byte test is exact.
  for (unsigned char c : text) {
    if (c > ' ') return true;
  }
  return false;
}

bool AskExitPassword(platform::IDialogs& dialogs, platform::TopLevelWindow* owner, const std::string& password) {
  const platform::DialogResult result = dialogs.ShowDialog(TForm_ExitPassword::Request(), owner);
  const auto* typed = std::get_if<platform::ExitPasswordResult>(&result);
  // A mismatch is not reported: the exit simply does not happen.
  return typed != nullptr && typed->text == password;
}

}  // namespace vela
