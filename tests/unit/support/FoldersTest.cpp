// The program's location and its folders, composed with the system's separator; the same
// cases on every system, under an application-data root whose path holds a user name in
// Chinese.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "os/Files.h"
#include "os/ProgramFile.h"
#include "support/Folders.h"
#include "support/TextHash.h"

namespace vela {
namespace {

// Checks how a program path is split and which folders are derived from it. Expected paths are
// joined from kSep, so one set of cases serves both separators, with a drive prefix where the
// separator is a backslash. LocationOf yields folder, file name and full path, and the folder
// functions hash one of these, so most expectations call TextHashHex on the same part. The Windows
// branch also pins one hash as a literal.
const std::string kSep(1, os::kPathSeparator);
const bool kWindows = os::kPathSeparator == '\\';

TEST(Folders, LocationSplitsAtTheSystemsSeparator) {
  const std::string folder = (kWindows ? "C:" : "") + kSep + "Apps" + kSep + "Demo" + kSep;
  const ProgramLocation loc = LocationOf(folder + "Demo.exe");
  EXPECT_EQ(loc.folder, folder);
  EXPECT_EQ(loc.fileName, "Demo.exe");
  EXPECT_EQ(loc.path, folder + "Demo.exe");
  if (kWindows) {
    EXPECT_EQ(TextHashHex(loc.folder), "E4F45AB7");
    EXPECT_EQ(LocationOf("C:/Apps/Demo.exe").fileName, "Demo.exe") << "\"/\" separates on Windows too";
  }
  // A bare name gets "." plus the separator as its folder, so folder + fileName still forms a
  // usable path.
  const ProgramLocation bare = LocationOf("Demo.exe");
  EXPECT_EQ(bare.folder, "." + kSep);
  EXPECT_EQ(bare.fileName, "Demo.exe");
}

TEST(Folders, NamesUnderTheApplicationDataRoot) {
  const std::string root = (kWindows ? "C:" : "") + kSep + "AppData";
  const ProgramLocation loc = LocationOf(root + kSep + "Apps" + kSep + "Demo.exe");
  // The rows fix which part is hashed: the folder for application data, the file name for the
  // browser folder and the archive, the full path for placement. Two programs in one folder
  // therefore share only the first.
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {AppDataFolderPath(root, loc), root + kSep + TextHashHex(loc.folder)},
      {BrowserFolderPath(root, loc), root + kSep + "PAGEHOST_Child" + kSep + TextHashHex("Demo.exe")},
      {PageBrowserFolderPath(root), root + kSep + "PAGEHOST"},
      {PlacementFolderPath(root, loc), root + kSep + "QOR_" + TextHashHex(loc.path)},
      {ContentArchivePath("D", "Demo.exe"), "D" + kSep + "temp" + kSep + TextHashHex("Demo.exe") + kSep + "UI.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path, c.expected);
}

TEST(Folders, DataFolderIsMadeWithItsParentsUnderAChineseUserName) {
  test::TempDir dir;
  // C:\Users\<用户名>\AppData\Roaming
  const std::string root =
      dir.path() + kSep + "\xE7\x94\xA8\xE6\x88\xB7\xE5\x90\x8D" + kSep + "AppData" + kSep + "Roaming";
  const ProgramLocation loc = LocationOf(dir.path() + kSep + "Demo.exe");
  // Nothing below the temporary folder exists yet, so this call has to create each level of root
  // too.
  const std::string folder = GetAppDataFolder(root, loc);
  EXPECT_EQ(folder, root + kSep + TextHashHex(loc.folder));
  EXPECT_TRUE(os::IsFolder(folder)) << folder;
  EXPECT_TRUE(ForceDirectories(folder + kSep + "temp" + kSep)) << "an existing folder, trailing separator";
  test::WriteFileText(dir / "file", "x");
  // "/" binds tighter than "+", so "sub" is asked for below the regular file.
  EXPECT_FALSE(ForceDirectories(dir / "file" + kSep + "sub"));
  EXPECT_FALSE(ForceDirectories(""));
}

TEST(Folders, CurrentProgramIsTheRunningTestProgram) {
  const ProgramLocation& self = CurrentProgram();
  EXPECT_EQ(self.path, os::ProgramFilePath());
  EXPECT_TRUE(self.fileName.starts_with("vela_support_tests")) << self.path;
  EXPECT_EQ(self.folder + self.fileName, self.path);
}

}  // namespace
}  // namespace vela
