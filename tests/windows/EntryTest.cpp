// The shell's Windows entry: a program linked with vela_windows_gui_entry gets its command
// line in UTF-16, so arguments in Chinese arrive as they were given.
#include <gtest/gtest.h>
#include <windows.h>

#include "TestUtil.h"
#include "os/win32/Wide.h"

namespace vela {
namespace {

TEST(WindowsEntry, ArgumentsArriveInUtf16) {
  test::TempDir dir;
  const std::string out = dir / "arguments.txt";
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87 \xE5\x8F\x82\xE6\x95\xB0";  // 中文 参数
  std::wstring command = L"\"" + os::win32::Widen(VELA_ENTRY_PROBE) + L"\" \"" + os::win32::Widen(out) + L"\" \"" +
                         os::win32::Widen(chinese) + L"\" plain";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(
      ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(code, 2u);
  const std::vector<uint8_t> text = test::ReadFileBytes(out);
  EXPECT_EQ(std::string(text.begin(), text.end()), chinese + "\nplain\n");
}

}  // namespace
}  // namespace vela
