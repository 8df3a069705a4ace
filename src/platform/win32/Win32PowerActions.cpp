/*
 * Enables the shutdown privilege in the process token, then asks Windows to end the session or the
 * machine. The first step that fails ends the sequence and is named in the returned error. Success
 * means only that the request was accepted, because ExitWindowsEx returns before the shutdown is
 * complete.
 */
#include "platform/win32/Win32PowerActions.h"

#include "os/win32/Wide.h"
#include "platform/win32/Owner.h"

namespace vela::platform::win32 {

namespace {

// Call it directly after the failed step: a later API call can overwrite the error code.
Error LastError(const char* step) {
  return Error{std::string(step) + ": " + os::win32::WindowsErrorText(GetLastError())};
}

}  // namespace

Status Win32PowerActions::ExitWindowsWithPrivilege(UINT flags) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) {
    return LastError("OpenProcessToken");
  }
  const KernelHandle token(opened);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
    return LastError("LookupPrivilegeValueW");
  }
  DWORD returned = 0;
  // Success without the privilege assigned (ERROR_NOT_ALL_ASSIGNED) still goes on: Windows
  // itself then decides.
  if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, &returned)) {
    return LastError("AdjustTokenPrivileges");
  }
  if (!ExitWindowsEx(flags, 0)) return LastError("ExitWindowsEx");
  return Status::Ok();
}

}  // namespace vela::platform::win32
