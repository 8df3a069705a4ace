// Message boxes on Windows: MessageBoxW owned by the active window of the program, with the
// request's caption, icon, buttons and default button.
#pragma once

#include <windows.h>

#include "platform/MessageBoxes.h"

namespace vela::platform::win32 {

// The MessageBoxW style of `request`: its buttons, its icon and its default button (a Yes/No
// box whose default is No gets MB_DEFBUTTON2), task-modal when no window owns it.
UINT MessageBoxStyleOf(const MessageBoxRequest& request);
// The answer that MessageBoxW's result `id` stands for; a box closed without a choice
// (IDCANCEL, 0) gives the box's safe answer: No for a Yes/No box, OK otherwise.
MessageResult MessageResultOf(int id, const MessageBoxRequest& request);

class Win32MessageBoxes : public IMessageBoxes {
 public:
  MessageResult ShowMessage(const MessageBoxRequest& request) override;
};

}  // namespace vela::platform::win32
