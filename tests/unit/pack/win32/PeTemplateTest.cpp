// The PE resource writer on a real Windows program: a copy of this test program gets new
// resources from the writer, Windows' own functions read them back from the copy, and the
// copy still starts and runs.
#include <gtest/gtest.h>
#include <windows.h>

#include "TestUtil.h"
#include "os/ProgramFile.h"
#include "os/win32/Wide.h"
#include "pack/PeResources.h"
#include "support/Helpers.h"
#include "support/Resources.h"

namespace vela::pack {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

// Runs `program` with `arguments` and returns its exit code (-1 when it did not start).
int RunProgram(const std::string& program, const std::string& arguments) {
  std::wstring command = L"\"" + os::win32::Widen(program) + L"\" " + os::win32::Widen(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process))
    return -1;
  ::WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

TEST(PeTemplate, WrittenResourcesAreWindowsResourcesAndTheProgramStillRuns) {
  const std::vector<uint8_t> self = test::ReadFileBytes(os::ProgramFilePath());
  Result<std::vector<PeResource>> resources = ReadPeResources(self);
  ASSERT_TRUE(resources) << resources.error();
  const auto has = [&](uint16_t type, const std::string& name) {
    return std::any_of(resources->begin(), resources->end(), [&](const PeResource& r) {
      return r.type.id == type && (name.empty() ? r.name.id == 1 : r.name.text == name);
    });
  };
  EXPECT_TRUE(has(kPeTypeRawData, "TEST_DATA"));
  EXPECT_TRUE(has(kPeTypeRawData, "USER_DATA"));
  EXPECT_TRUE(has(kPeTypeVersion, ""));

  SetPeResource(*resources, {kPeTypeRawData, ""}, {0, "User_Data"}, Bytes("packed options"));
  SetPeResource(*resources, {kPeTypeRawData, ""}, {0, "\xE5\x9B\xBE\xE6\xA0\x87"}, Bytes("icon bytes"));  // 图标
  Result<std::vector<uint8_t>> packed = WritePeResources(self, *resources);
  ASSERT_TRUE(packed) << packed.error();
  test::TempDir dir;
  const std::string copy = dir / "\xE6\x89\x93\xE5\x8C\x85.exe";  // 打包.exe
  test::WriteFileBytes(copy, packed->data(), packed->size());

  EXPECT_EQ(Text(LoadResourceFromFile(copy, "User_Data", ResourceType::RawData)), "packed options");
  EXPECT_EQ(Text(LoadResourceFromFile(copy, "TEST_DATA", ResourceType::RawData)), "resource bytes");
  EXPECT_EQ(Text(LoadResourceFromFile(copy, "\xE5\x9B\xBE\xE6\xA0\x87", ResourceType::RawData)), "icon bytes");
  EXPECT_EQ(GetFileVersionText(copy), "1.2.3.4") << "the template's version resource is kept";
  EXPECT_EQ(RunProgram(copy, "--gtest_filter=PeResources.VersionBlockIsAVersionRecord"), 0)
      << "the packed copy runs and reads its own version";
}

// The template writer the packer uses, on a real Windows program: Windows' own version
// functions read the new version resource, and the icon group names its picture.
TEST(PeTemplate, TemplateWriterGivesWindowsAVersionAndAnIconGroup) {
  std::vector<uint8_t> fixed(52, 0);
  const uint8_t head[16] = {0xBD, 0x04, 0xEF, 0xFE, 0, 0, 1, 0, 6, 0, 5, 0, 8, 0, 7, 0};  // 5.6.7.8
  std::copy(std::begin(head), std::end(head), fixed.begin());
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                              'I',  'H', 'D', 'R', 0,    0,    0,    48,   0, 0, 0, 48};
  test::TempDir dir;
  const std::string copy = dir / "packed.exe";
  Status written = WritePeTemplateResources(os::ProgramFilePath(), copy,
                                            {{ResourceType::Version, "VERSION", fixed},
                                             {ResourceType::Icon, "MAINICON", png},
                                             {ResourceType::RawData, "User_Data", Bytes("options")}});
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(GetFileVersionText(copy), "5.6.7.8");
  EXPECT_EQ(Text(LoadResourceFromFile(copy, "User_Data", ResourceType::RawData)), "options");

  HMODULE module = ::LoadLibraryExW(os::win32::Widen(copy).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HRSRC group = ::FindResourceW(module, L"MAINICON", RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  auto* directory = static_cast<PBYTE>(::LockResource(::LoadResource(module, group)));
  ASSERT_NE(directory, nullptr);
  const int id = ::LookupIconIdFromDirectoryEx(directory, TRUE, 48, 48, LR_DEFAULTCOLOR);
  EXPECT_GT(id, 0);
  HRSRC picture = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(::SizeofResource(module, picture), png.size());
  ::FreeLibrary(module);
}

}  // namespace
}  // namespace vela::pack
