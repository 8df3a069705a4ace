// The autostart entry on Windows: the per-user Run value named after the program's file name,
// holding its quoted path, kept in line with EX_Autostartonboot. Runs in the tests' own Wine
// prefix, whose registry is thrown away with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "FeatureTestSupport.h"
#include "features/Autostart.h"
#include "os/win32/Wide.h"

namespace vela {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value `name` as text; nothing when it is missing. The type must be REG_SZ.
std::optional<std::string> RunValue(const std::string& name) {
  wchar_t data[1024] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, os::win32::Widen(name).c_str(), RRF_RT_ANY, &type, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  return os::win32::Narrow(data);
}

void SetRunValue(const std::string& name, const std::string& text) {
  const std::wstring data = os::win32::Widen(text);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, os::win32::Widen(name).c_str(), REG_SZ, data.c_str(),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

TEST(AutostartRunValueTest, ValueAppearsWithTheQuotedPathAndGoesWithTheOption) {
  const struct {
    const char* program;
    const char* valueName;
  } rows[] = {{"C:\\Program Files\\Demo\\Demo App.exe", "Demo App"},
              {"C:\\演示\\演示 程序.exe", "演示 程序"},
              {"C:\\Tools\\Viewer.EXE", "Viewer.EXE"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    test::FeatureBench bench{row.program};
    bench.options.EX_Autostartonboot = true;
    Autostart(bench.Context()).Sync();
    EXPECT_EQ(RunValue(row.valueName), std::string("\"") + row.program + "\"");
    EXPECT_TRUE(Autostart(bench.Context()).IsAutostartSet());

    bench.options.EX_Autostartonboot = false;
    Autostart(bench.Context()).Sync();
    EXPECT_FALSE(RunValue(row.valueName).has_value());
    EXPECT_FALSE(Autostart(bench.Context()).IsAutostartSet());
    EXPECT_TRUE(bench.platform.boxes.shown.empty());
  }
}

TEST(AutostartRunValueTest, OnlyPresenceCountsAndDeletingNothingSucceeds) {
  test::FeatureBench bench{"C:\\Apps\\Moved.exe"};
  SetRunValue("Moved", "\"D:\\elsewhere\\Moved.exe\"");
  bench.options.EX_Autostartonboot = true;
  Autostart(bench.Context()).Sync();
  EXPECT_EQ(RunValue("Moved"), "\"D:\\elsewhere\\Moved.exe\"") << "a value naming another path stays";

  Autostart autostart(bench.Context());
  EXPECT_TRUE(autostart.SetAutostart(false));
  EXPECT_TRUE(autostart.SetAutostart(false)) << "nothing left to delete is no failure";
  EXPECT_FALSE(autostart.IsAutostartSet());
  EXPECT_TRUE(bench.platform.boxes.shown.empty());
}

}  // namespace
}  // namespace vela
