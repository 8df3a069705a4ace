// Files and folders of the operating-system layer, the same cases on every system; the
// names in Chinese check that paths reach the system as the text they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestUtil.h"
#include "os/FileLock.h"
#include "os/Files.h"

namespace vela::os {
namespace {

// Three characters of three UTF-8 bytes each, written as escapes so that the compiler's source
// character set has no say.
const std::string kChineseName = "\xE7\x94\xA8\xE6\x88\xB7\xE5\x90\x8D";  // 用户名

// Lists the entries of a UTF-8 named folder as UTF-8. The path goes through u8string both ways,
// since a path made from a plain std::string is read in the narrow code page on Windows.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  const std::u8string wide(folder.begin(), folder.end());
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(wide))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // directory_iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OsFiles, FoldersAndFilesWithNamesInChinese) {
  test::TempDir dir;
  const std::string folder = dir / kChineseName;
  EXPECT_FALSE(IsFolder(folder));
  ASSERT_TRUE(MakeFolder(folder));
  EXPECT_TRUE(MakeFolder(folder)) << "an existing folder counts as made";
  EXPECT_TRUE(IsFolder(folder));
  EXPECT_FALSE(IsFile(folder));

  const std::string path = folder + "/" + kChineseName + ".txt";
  {
    // The block ends the File's life before the file is looked at from outside.
    Result<File> file = File::Open(path, File::Mode::CreateNew);
    ASSERT_TRUE(file) << file.error();
    // Two lines of 9 bytes make the 18 expected below; line ends widened to CR LF would make 20.
    const std::string text = "line one\nline two\n";
    ASSERT_TRUE(file->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(file->Close());
  }
  EXPECT_TRUE(IsFile(path));
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{kChineseName});
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{kChineseName + ".txt"});
  // Written as binary: "\n" stays one byte.
  EXPECT_EQ(test::ReadFileBytes(path).size(), 18u);

  Result<File> again = File::Open(path, File::Mode::CreateNew);
  ASSERT_FALSE(again) << "CreateNew refuses an existing name";
  EXPECT_NE(again.error().find(kChineseName), std::string::npos) << again.error();
}

TEST(OsFiles, ReadsAndWritesAtOffsets) {
  test::TempDir dir;
  const std::string path = dir / "data.bin";
  const std::vector<uint8_t> bytes = test::RandomBytes(70000, 7);
  {
    Result<File> file = File::Open(path, File::Mode::CreateAlways);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->WriteAt(bytes.data(), bytes.size(), 0));
    // The write ends at 100000 + 10, hence the size 100010 below; bytes 70000 to 99999 were never
    // written.
    ASSERT_TRUE(file->WriteAt(bytes.data(), 10, 100000));  // beyond the end: a gap of zeros
  }
  Result<File> file = File::Open(path, File::Mode::Read);
  ASSERT_TRUE(file) << file.error();
  ASSERT_EQ(file->Size(), 100010u);
  std::vector<uint8_t> part(1000);
  ASSERT_TRUE(file->ReadAt(part.data(), part.size(), 65000));
  EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin() + 65000));
  ASSERT_TRUE(file->ReadAt(part.data(), 10, 100000));
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 10, bytes.begin()));
  ASSERT_TRUE(file->ReadAt(part.data(), 4, 80000));
  // The OR is 0 only if all four bytes from inside the gap are 0.
  EXPECT_EQ(part[0] | part[1] | part[2] | part[3], 0);
  // The file ends at 100010 and this read would end at 100011: one byte too many fails the whole
  // read, though ten bytes are there.
  EXPECT_FALSE(file->ReadAt(part.data(), 11, 100000)) << "a read past the end fails";
  EXPECT_FALSE(File::Open(dir / "missing", File::Mode::Read));
}

TEST(OsFiles, ReplaceAndRemove) {
  test::TempDir dir;
  const std::string target = dir / (kChineseName + ".ini");
  const std::string next = dir / "next.tmp";
  test::WriteFileText(target, "old");
  test::WriteFileText(next, "new");
  ASSERT_TRUE(RenameOver(next, target));
  EXPECT_FALSE(IsFile(next));
  const std::vector<uint8_t> content = test::ReadFileBytes(target);
  EXPECT_EQ(std::string(content.begin(), content.end()), "new");
  EXPECT_TRUE(RemoveFile(target));
  EXPECT_FALSE(IsFile(target));
  EXPECT_TRUE(RemoveFile(target)) << "a missing file counts as removed";
}

// Both handles belong to one process, so the lock has to go with the open file. A lock owned by
// the process, like the classic POSIX record lock, would let the second handle in.
TEST(OsFileLock, SecondOpenerIsRefusedUntilRelease) {
  test::TempDir dir;
  const std::string path = dir / "lock";
  test::WriteFileText(path, "x");
  Result<File> first = File::Open(path, File::Mode::ReadWrite);
  Result<File> second = File::Open(path, File::Mode::ReadWrite);
  ASSERT_TRUE(first && second);
  FileLock held = FileLock::Acquire(*first, FileLock::Wait::No);
  ASSERT_TRUE(held.held());
  EXPECT_FALSE(FileLock::Acquire(*second, FileLock::Wait::No).held());
  // Both files stay open here, so it is Release, not a close, that lets the second one in.
  held.Release();
  FileLock now = FileLock::Acquire(*second, FileLock::Wait::No);
  EXPECT_TRUE(now.held());
  // A File that was never opened yields a lock that is not held.
  EXPECT_FALSE(FileLock::Acquire(File(), FileLock::Wait::No).held());
}

}  // namespace
}  // namespace vela::os
