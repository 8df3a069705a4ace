// The option set of a Windows program, read from its raw-data resource "User_Data": a copy
// of this test program gets the resource through Windows' own UpdateResourceW, as a
// resource tool would write it, and the option set comes back from the copy.
#include <gtest/gtest.h>
#include <windows.h>

#include "TestUtil.h"
#include "os/ProgramFile.h"
#include "os/win32/Wide.h"
#include "pack/OptionEncoder.h"
#include "startup/OptionBlob.h"

namespace vela {
namespace {

// Copies this program to `path` and stores `data` in it as the raw-data resource `name`.
void CopyWithResource(const std::string& path, const std::string& name, const std::string& data) {
  ASSERT_TRUE(::CopyFileW(os::win32::Widen(os::ProgramFilePath()).c_str(), os::win32::Widen(path).c_str(), FALSE));
  HANDLE update = ::BeginUpdateResourceW(os::win32::Widen(path).c_str(), FALSE);
  ASSERT_NE(update, nullptr);
  const std::wstring wideName = os::win32::Widen(name);
  ASSERT_TRUE(::UpdateResourceW(update, RT_RCDATA, wideName.c_str(), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                const_cast<char*>(data.data()), static_cast<DWORD>(data.size())));
  ASSERT_TRUE(::EndUpdateResourceW(update, FALSE));
}

TEST(OptionResource, OptionSetComesFromTheProgramsUserData) {
  test::TempDir dir;
  const std::string program = dir / "\xE6\xBC\x94\xE7\xA4\xBA.exe";  // 演示.exe
  Result<std::string> blob = pack::EncodeOptionBlob(
      R"({"EX_Title_String":"\u6f14\u793a \u7a97\u53e3","EX_Init_Width":1024,"EX_TabStyle":true})");
  ASSERT_TRUE(blob) << blob.error();
  CopyWithResource(program, kOptionResourceName, *blob);

  Result<OptionSet> options = LoadOptionSetFromProgram(program);
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->EX_Title_String, "\xE6\xBC\x94\xE7\xA4\xBA \xE7\xAA\x97\xE5\x8F\xA3");  // 演示 窗口
  EXPECT_EQ(options->EX_Init_Width, 1024);
  EXPECT_TRUE(options->EX_TabStyle);
}

TEST(OptionResource, WithoutOrWithADamagedResourceTheDefaultsHold) {
  test::TempDir dir;
  Result<OptionSet> none = LoadOptionSetFromProgram(os::ProgramFilePath());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->EX_Init_Width, 0) << "this program carries no User_Data of options";

  const std::string damaged = dir / "damaged.exe";
  CopyWithResource(damaged, kOptionResourceName, "bm90IGEgYmxvYg==");
  Result<OptionSet> fromDamaged = LoadOptionSetFromProgram(damaged);
  ASSERT_TRUE(fromDamaged) << fromDamaged.error();
  EXPECT_EQ(fromDamaged->EX_Title_String, "");
}

}  // namespace
}  // namespace vela
