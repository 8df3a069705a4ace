// Windows: the autostart entry is the string value <value name> = "\"<program path>\"" under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run. The desktop-entry helpers
// of the header are the Linux form and are not built here.
#include "features/Autostart.h"

#include <windows.h>

#include "os/win32/Wide.h"
#include "platform/win32/Owner.h"

namespace vela {

namespace {

// Relative to HKEY_CURRENT_USER, which the open and create calls take separately. EntryPath spells
// the same path out in its own literal, so the two must change together.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

std::string Autostart::EntryPath() const {
  return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\" +
         AutostartValueName(ctx_.program.fileName);
}

// Tests only that a value of this name exists. Its data is not compared, so an entry with an
// outdated program path still counts as set.
bool Autostart::IsAutostartSet() const {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
  const platform::win32::RegistryKey key(opened);
  const std::wstring name = os::win32::Widen(AutostartValueName(ctx_.program.fileName));
  return RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The key is created when missing, even if the call is only to remove the value.
bool Autostart::SetAutostart(bool enable) {
  HKEY opened = nullptr;
  // A key that cannot be opened or made: false without a message.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      nullptr, &opened, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const platform::win32::RegistryKey key(opened);
  const std::wstring name = os::win32::Widen(AutostartValueName(ctx_.program.fileName));
  LSTATUS status = ERROR_SUCCESS;
  if (enable) {
    // The quotes keep a path with spaces together as one program name when the entry is run.
    const std::wstring data = L"\"" + os::win32::Widen(ctx_.program.path) + L"\"";
    // The size is in bytes and includes the terminating null: 10 characters with quotes give (10 +
    // 1) * 2 = 22.
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteValueW(key.get(), name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;  // already gone
  }
  if (status == ERROR_SUCCESS) return true;
  platform::MessageBoxRequest request;
  // Registry calls return their error code directly, so the text is built from `status`, not from
  // GetLastError.
  request.text = "操作失败：" + os::win32::WindowsErrorText(static_cast<unsigned long>(status)) +
                 "\r提示：所有用户自启动需要管理员权限";
  request.caption = ctx_.form.Window().Caption();
  request.icon = platform::MessageIcon::kError;
  ctx_.platform.MessageBoxes().ShowMessage(request);
  return false;
}

// Writes only when the option and the registry disagree.
void Autostart::Sync() {
  const bool wanted = ctx_.options.EX_Autostartonboot;
  if (wanted && !IsAutostartSet()) {
    (void)SetAutostart(true);
  } else if (!wanted && IsAutostartSet()) {
    (void)SetAutostart(false);
  }
}

}  // namespace vela
