/*
 * Translates a request into MessageBoxW's style bits, shows the box and translates the returned id
 * back into an answer. ShowMessage blocks until the box is closed.
 */
#include "platform/win32/Win32MessageBoxes.h"

#include "os/win32/Wide.h"

namespace vela::platform::win32 {

namespace {

UINT IconStyleOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation:
      return MB_ICONINFORMATION;
    case MessageIcon::kWarning:
      return MB_ICONWARNING;
    case MessageIcon::kError:
      return MB_ICONERROR;
    case MessageIcon::kQuestion:
      return MB_ICONQUESTION;
    case MessageIcon::kNone:
      break;
  }
  return 0;
}

// The program's window that has the focus, else its foreground window when that is one of
// the program's own: the owner of the box, so that it is modal to it.
HWND OwnerWindow() {
  // GetActiveWindow sees only windows of the calling thread; the foreground check below also finds
  // one that belongs to another thread of the process.
  HWND active = GetActiveWindow();
  if (active) return active;
  HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  if (foreground && GetWindowThreadProcessId(foreground, &process) && process == GetCurrentProcessId()) {
    return foreground;
  }
  return nullptr;
}

}  // namespace

// A Yes/No warning whose default is No gives MB_ICONWARNING 0x30, MB_SETFOREGROUND 0x10000,
// MB_YESNO 0x4 and MB_DEFBUTTON2 0x100, together 0x10134.
UINT MessageBoxStyleOf(const MessageBoxRequest& request) {
  UINT style = IconStyleOf(request.icon) | MB_SETFOREGROUND;
  if (request.buttons == MessageButtons::kYesNo) {
    style |= MB_YESNO;
    style |= request.defaultButton == MessageResult::kNo ? MB_DEFBUTTON2 : MB_DEFBUTTON1;
  } else {
    style |= MB_OK | MB_DEFBUTTON1;
  }
  return style;
}

MessageResult MessageResultOf(int id, const MessageBoxRequest& request) {
  if (request.buttons == MessageButtons::kYesNo) return id == IDYES ? MessageResult::kYes : MessageResult::kNo;
  return MessageResult::kOk;
}

MessageResult Win32MessageBoxes::ShowMessage(const MessageBoxRequest& request) {
  const std::wstring text = os::win32::Widen(request.text);
  const std::wstring caption = os::win32::Widen(request.caption);
  HWND owner = OwnerWindow();
  // Modality is added here because it depends on the owner found: without one, MB_TASKMODAL blocks
  // the thread's top-level windows instead.
  const UINT style = MessageBoxStyleOf(request) | (owner ? MB_APPLMODAL : MB_TASKMODAL);
  return MessageResultOf(MessageBoxW(owner, text.c_str(), caption.c_str(), style), request);
}

}  // namespace vela::platform::win32
