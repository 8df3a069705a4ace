// The shared helpers on Windows: the version text and raw-data resources of a PE program
// (this test program's own, TestResources.rc), the write checks, and whole-file
// replacement.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "TestUtil.h"
#include "os/Files.h"
#include "os/ProgramFile.h"
#include "os/win32/Wide.h"
#include "support/Helpers.h"
#include "support/ReplacementFile.h"

namespace vela {
namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Names pass through wide strings, so a non-ASCII name comes back as the same UTF-8 text. The
// order is whatever the directory iterator yields, so a caller expecting several names has to sort
// them first.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(os::win32::Widen(folder))) {
    names.push_back(os::win32::Narrow(entry.path().filename().wstring()));
  }
  return names;
}

// A file without a version block and a file that does not exist both give empty text, so a caller
// cannot tell the two apart by the result.
TEST(PeHelpers, VersionTextOfTheProgramAndOfAFileWithout) {
  EXPECT_EQ(GetFileVersionText(os::ProgramFilePath()), "1.2.3.4");
  test::TempDir dir;
  test::WriteFileText(dir / "plain.txt", "text");
  EXPECT_EQ(GetFileVersionText(dir / "plain.txt"), "");
  EXPECT_EQ(GetFileVersionText(dir / "missing.exe"), "");
}

TEST(PeHelpers, ResourceToBytesAndToAFile) {
  // Starting with three bytes shows two things: a missing name leaves them alone, and a found
  // resource replaces them instead of being appended.
  std::vector<uint8_t> bytes = {1, 2, 3};
  LoadResourceToBytes("NO_SUCH_NAME", bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3})) << "a missing resource leaves the bytes";
  LoadResourceToBytes("TEST_DATA", bytes);
  EXPECT_EQ(Text(bytes), "resource bytes");

  test::TempDir dir;
  const std::string out = dir / "\xE8\xB5\x84\xE6\xBA\x90.bin";  // 资源.bin
  ASSERT_TRUE(ExtractResourceToFile("TEST_DATA", out, false).ok());
  EXPECT_EQ(Text(test::ReadFileBytes(out)), "resource bytes");
  // The file now differs from the resource, so the next two calls can be told apart. Keeping the
  // file still counts as success.
  test::WriteFileText(out, "changed");
  ASSERT_TRUE(ExtractResourceToFile("TEST_DATA", out, false).ok());
  EXPECT_EQ(Text(test::ReadFileBytes(out)), "changed") << "Overwrite false keeps an existing file";
  ASSERT_TRUE(ExtractResourceToFile("TEST_DATA", out, true).ok());
  EXPECT_EQ(Text(test::ReadFileBytes(out)), "resource bytes");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"\xE8\xB5\x84\xE6\xBA\x90.bin"}) << "no temporary file left";
}

TEST(PeHelpers, ReadOnlyAttributeAndTheProbeFile) {
  test::TempDir dir;
  const std::string path = dir / "file.txt";
  EXPECT_FALSE(IsFileReadOnly(path)) << "missing";
  test::WriteFileText(path, "x");
  EXPECT_FALSE(IsFileReadOnly(path));
  ASSERT_TRUE(::SetFileAttributesW(os::win32::Widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(IsFileReadOnly(path));
  // FILE_ATTRIBUTE_NORMAL stands alone and drops the read-only flag again; DeleteFileW refuses a
  // file that still has it.
  ASSERT_TRUE(::SetFileAttributesW(os::win32::Widen(path).c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(IsFileReadOnly(dir.path())) << "a folder is not a file";

  EXPECT_FALSE(IsProgramFolderReadOnly(dir.path()));
  EXPECT_FALSE(IsProgramFolderReadOnly(dir.path() + "\\"));
  // A file that already has the probe's name must neither make the folder look read-only nor
  // survive the check.
  test::WriteFileText(dir / "~test_write.tmp", "left over");
  EXPECT_FALSE(IsProgramFolderReadOnly(dir.path()));
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"file.txt"}) << "the probe file is gone";
  EXPECT_FALSE(IsProgramFolderReadOnly(dir / "missing-folder")) << "a missing folder is no refusal";
}

TEST(PeHelpers, ReplacementIsWholeAndLeftoversOfEndedWritersGo) {
  test::TempDir dir;
  const std::string target = dir / "positon.ini";
  test::WriteFileText(target, "old");
  ASSERT_TRUE(ReplaceFileContents(target, std::string_view("new content")).ok());
  EXPECT_EQ(Text(test::ReadFileBytes(target)), "new content");

  // A writer still at work keeps its file; one that ended without committing does not.
  Result<ReplacementFile> working = ReplacementFile::Create(target, 0644, "download");
  // The temporary file lies beside the target, named from a dot, the target's name, the kind and a
  // six-character ending. `working` still holds it, which is what the cleanup has to notice.
  ASSERT_TRUE(working) << working.error();
  test::WriteFileText(dir / ".positon.ini.download-Ab12Cd", "left by an ended writer");
  test::WriteFileText(dir / ".positon.ini.other-Ab12Cd", "another kind");
  RemoveLeftoverReplacements(target, "download");
  std::vector<std::string> names = NamesIn(dir.path());
  // Sorting makes the indexes below fixed: '.' comes before 'p', and "download" before "other".
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], ".positon.ini.download-" + working->tempPath().substr(working->tempPath().size() - 6));
  EXPECT_EQ(names[1], ".positon.ini.other-Ab12Cd");
  EXPECT_EQ(names[2], "positon.ini");

  // Writing through the same descriptor after the cleanup shows that the running writer was left
  // usable up to its commit.
  ASSERT_TRUE(WriteFully(working->fd(), reinterpret_cast<const uint8_t*>("done"), 4));
  ASSERT_TRUE(working->Commit(true).ok());
  EXPECT_EQ(Text(test::ReadFileBytes(target)), "done");
}

}  // namespace
}  // namespace vela
