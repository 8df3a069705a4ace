// A graphical Windows program with the shell's entry (wWinMain, -municode -mwindows): it
// writes the arguments it was given, in UTF-8 and one a line, to the file named by its
// first argument, and exits with the number of arguments.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <string>

#include "os/win32/Wide.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!arguments || count < 2) return -1;
  std::string text;
  for (int i = 2; i < count; ++i) text += vela::os::win32::Narrow(arguments[i]) + "\n";
  const HANDLE file =
      ::CreateFileW(arguments[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ::LocalFree(arguments);
  if (file == INVALID_HANDLE_VALUE) return -2;
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  return count - 2;
}
