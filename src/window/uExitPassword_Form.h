// The exit-password dialog TForm_ExitPassword (Chinese only): a password field and an OK
// button that is enabled while the field holds more than blanks.
#pragma once

#include <string>

#include "platform/Dialogs.h"

namespace vela {

class TForm_ExitPassword {
 public:
  // What the dialog shows: caption "退出", the field's label and the button "确认".
  static platform::ExitPasswordRequest Request();
  // SpeedButton_OK is enabled exactly when the text, without leading and trailing blanks
  // and control characters, is not empty.
  static bool OkEnabled(const std::string& text);
};

// Shows the dialog modally, centred on `owner`, and tells whether the text left in the field
// equals `password` character for character (case counts, nothing trimmed). However the
// dialog was closed, its close box included, the text is compared.
bool AskExitPassword(platform::IDialogs& dialogs, platform::TopLevelWindow* owner, const std::string& password);

}  // namespace vela
