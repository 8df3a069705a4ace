#include "os/ProgramFile.h"

#include <windows.h>

#include "os/win32/Wide.h"

namespace vela::os {

std::string ProgramFilePath() {
  // Long paths (beyond MAX_PATH) need a bigger buffer: grow until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win32::Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string AppDataRoot() {
  const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(L"APPDATA", value.data(), n);
  value.resize(written);
  return win32::Narrow(value);
}

}  // namespace vela::os
