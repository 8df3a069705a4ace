// Modal message boxes. Showing one runs a nested main loop: events keep arriving while
// the box is open.
#pragma once

#include <string>

namespace vela::platform {

enum class MessageIcon { kNone, kInformation, kWarning, kError, kQuestion };
enum class MessageButtons { kOk, kYesNo };
enum class MessageResult { kOk, kYes, kNo };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  MessageIcon icon = MessageIcon::kNone;
  MessageButtons buttons = MessageButtons::kOk;
  // The button that Enter chooses; for Yes/No boxes the safe answer is kNo.
  MessageResult defaultButton = MessageResult::kOk;
};

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // Returns the button chosen; closing the box without a choice gives the default button
  // of a Yes/No box as kNo and kOk otherwise.
  virtual MessageResult ShowMessage(const MessageBoxRequest& request) = 0;
};

}  // namespace vela::platform
