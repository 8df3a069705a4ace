// The placement file: private-profile reading and writing rules, the defaults, the atomic
// replacement, and the placement feature on the main window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "FeatureTestSupport.h"
#include "TestUtil.h"
#include "features/WindowPlacement.h"
#include "support/Folders.h"
#include "window/PrivateProfile.h"

namespace vela {
namespace {

// Tests the placement file at three levels: PrivateProfile parsing and rewriting text in memory,
// ReadPlacementFile and WritePlacementFile working on a real folder, and WindowPlacement carrying
// a window's scale and bounds through that same file. The file tests run under a temporary root
// and mostly compare the complete text, so key order and line breaks count as results. The tests
// of modes, owners and links depend on the user running them: root ignores mode bits, and only
// root can give a folder away.
std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(PrivateProfileTest, ReadsNamesWithoutCaseAndNumbersWithDefaults) {
  // Line ends, letter case and blanks inside the brackets are mixed on purpose, so a single lookup
  // under "position" covers them together. A reader that ignored sections would find width=1 under
  // [Other] instead of 800.
  const PrivateProfile profile(
      "; placement\r\n"
      "[Other]\n"
      "width=1\n"
      "[ POSITION ]\r\n"
      "  Width = 800 \r\n"
      "LEFT=-20\n"
      "top=12px\n"
      "height=\"700\"\n"
      "scale=0x96\n"
      "width=999\n"
      "[position]\n"
      "top=5\n");
  const struct {
    const char* key;
    int expected;
  } rows[] = {
      {"width", 800},   // first of duplicates; blanks around names and values ignored
      {"left", -20},    // key case does not matter
      {"top", 7},       // no number: the default (a later duplicate section is not read)
      {"height", 700},  // enclosing quotes removed
      {"scale", 150},   // hexadecimal
      {"missing", 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // The default 7 occurs nowhere in the text, so a 7 can only come from the call. For "top", 12
    // would mean that leading digits were accepted, and 5 that the two sections were merged.
    EXPECT_EQ(profile.ReadInteger("position", row.key, 7), row.expected);
  }
  EXPECT_EQ(profile.ReadInteger("absent", "width", 3), 3);
}

TEST(PrivateProfileTest, NumberRules) {
  // An empty optional means that the text is no number. Decimal values must fit an int, so
  // 2147483648, one above INT32_MAX, is refused, while hexadecimal may fill all 32 bits and is
  // read as two's complement: 0xFFFFFFFF gives -1. A ninth digit, as in 0x1FFFFFFFF, is too much.
  // Digits outside ASCII do not count.
  const struct {
    const char* text;
    std::optional<int> value;
  } rows[] = {{"0", 0},
              {"+15", 15},
              {"-2147483648", INT32_MIN},
              {"2147483647", INT32_MAX},
              {"2147483648", {}},
              {"", {}},
              {"-", {}},
              {"1 2", {}},
              {"$FF", 255},
              {"0xFFFFFFFF", -1},
              {"0x1FFFFFFFF", {}},
              {"0x", {}},
              {"12.5", {}},
              {"١٢", {}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ParseProfileInteger(row.text), row.value);
  }
}

TEST(PrivateProfileTest, WritesReplaceInPlaceAndAddInOrder) {
  const struct {
    const char* name;
    const char* before;
    const char* after;
  } rows[] = {
      {"empty file", "", "[position]\nscale=1\nleft=2\n"},
      {"values replaced where they stand, names keep their spelling, other lines stay",
       "; mine\r\n[Position]\r\nLeft=9\r\nother=x\r\nSCALE=8\r\n\r\n[next]\r\nleft=3\r\n",
       "; mine\r\n[Position]\r\nLeft=2\r\nother=x\r\nSCALE=1\r\n\r\n[next]\r\nleft=3\r\n"},
      {"missing key after the section's last line", "[position]\nleft=5\n\n[z]\n",
       "[position]\nleft=2\nscale=1\n\n[z]\n"},
      {"section added at the end", "[a]\nk=v\n", "[a]\nk=v\n[position]\nscale=1\nleft=2\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PrivateProfile profile(row.before);
    // The order of these two calls shows only where keys are added: a new section gets scale
    // before left. Existing keys stay where they are, so in the second row Left remains ahead of
    // SCALE.
    profile.WriteInteger("position", "scale", 1);
    profile.WriteInteger("position", "left", 2);
    // The comparison covers the whole text, so the CRLF line ends must survive, left=3 under
    // [next] must stay untouched, and a key added to [position] must land before the blank line
    // that separates it from [z].
    EXPECT_EQ(profile.Text(), row.after);
  }
}

#ifndef _WIN32
void MakeFolder(const std::string& path, mode_t mode) {
  std::filesystem::create_directory(path);
  // The umask cuts the mode of a newly created folder but not that of chmod. Without this call a
  // umask of 022 would turn 0777 into 0755, and the folders others may write to would not exist as
  // such.
  chmod(path.c_str(), mode);
}
#endif

class PlacementFileTest : public ::testing::Test {
 protected:
  // Only names the folder and does not create it, so a test can begin with it absent.
  std::string Folder() const { return root / "QOR_1"; }
  test::TempDir root;
};

TEST_F(PlacementFileTest, MissingFileGivesNothingAndMissingKeysTheirDefaults) {
  EXPECT_FALSE(ReadPlacementFile(Folder()).has_value());
  std::filesystem::create_directories(Folder());
  // The upper-case names must still be found, and "abc" counts as no number, so left falls back to
  // 0 just like the absent top.
  test::WriteFileText(Folder() + "/positon.ini", "[POSITION]\nWIDTH=800\nleft=abc\n");
  std::optional<PlacementValues> v = ReadPlacementFile(Folder());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->scale, 100);
  EXPECT_EQ(v->left, 0);
  EXPECT_EQ(v->top, 0);
  EXPECT_EQ(v->width, 800);
  EXPECT_EQ(v->height, 1080);
}

TEST_F(PlacementFileTest, WriteCreatesTheFolderAndKeepsTheTableOrder) {
  ASSERT_TRUE(WritePlacementFile(Folder(), {150, -10, 20, 1024, 768}));
  EXPECT_EQ(ReadText(Folder() + "/positon.ini"), "[position]\nscale=150\nleft=-10\ntop=20\nwidth=1024\nheight=768\n");
  // A second write replaces the values and leaves no temporary file behind.
  ASSERT_TRUE(WritePlacementFile(Folder(), {100, 1, 2, 3, 4}));
  EXPECT_EQ(ReadText(Folder() + "/positon.ini"), "[position]\nscale=100\nleft=1\ntop=2\nwidth=3\nheight=4\n");
  // The empty braces become the end iterator, so the distance is the number of entries in the
  // folder: positon.ini alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), {}), 1);
}

TEST_F(PlacementFileTest, FoldersTheWriteCreatesAreTheUsersOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX folder modes; Windows folders inherit the access list of %APPDATA%";
#endif
  const mode_t old = umask(022);  // the usual umask would leave 0755
  const std::string folder = root / "config/QOR_2";
  const Status written = WritePlacementFile(folder, {100, 1, 2, 3, 4});
  // The umask belongs to the whole process and a failed ASSERT leaves the test at once, so it is
  // put back before the result is checked.
  umask(old);
  ASSERT_TRUE(written) << written.error();
  // Neither folder existed before the write, so the parent made on the way must be as private as
  // the last one.
  for (const std::string& made : {root / "config", folder}) {
    SCOPED_TRACE(made);
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST_F(PlacementFileTest, UnwritableFolderIsAnErrorAndTheOldFileStays) {
  // A plain file stands where the folder should be, which stops even root.
  test::WriteFileText(root / "QOR_file", "not a folder");
  Status blocked = WritePlacementFile(root / "QOR_file", {});
  EXPECT_FALSE(blocked);
  EXPECT_THAT(blocked.error(), ::testing::HasSubstr("QOR_file"));

  ASSERT_TRUE(WritePlacementFile(Folder(), {100, 1, 2, 3, 4}));
#ifndef _WIN32           // a folder without write access is a POSIX mode here
  if (geteuid() != 0) {  // root writes anywhere
    // Without write access no entry can be added to the folder, though its owner could still
    // overwrite the existing file in place. The failure therefore depends on the write going
    // through a new file.
    chmod(Folder().c_str(), 0500);
    EXPECT_FALSE(WritePlacementFile(Folder(), {100, 9, 9, 9, 9}));
    chmod(Folder().c_str(), 0700);
    EXPECT_EQ(ReadPlacementFile(Folder())->left, 1);
  }
#endif
}

#ifndef _WIN32  // file modes, owners and links of POSIX systems; Windows folders keep their access list
TEST_F(PlacementFileTest, FileIsTheUsersOnlyAlsoWhenAnEarlierBuildLeftIt0644) {
  std::filesystem::create_directories(Folder());
  chmod(Folder().c_str(), 0700);
  test::WriteFileText(Folder() + "/positon.ini", "[position]\nleft=5\n");
  chmod((Folder() + "/positon.ini").c_str(), 0644);
  // With an empty umask nothing is masked out, so 0600 can only come from a mode the write sets
  // itself.
  const mode_t old = umask(0);
  const Status written = WritePlacementFile(Folder(), {100, 1, 2, 3, 4});
  umask(old);
  ASSERT_TRUE(written) << written.error();
  struct stat st {};
  ASSERT_EQ(stat((Folder() + "/positon.ini").c_str(), &st), 0);
  // The wider mask also covers the set-user, set-group and sticky bits, which must be clear.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// An existing placement folder is checked as the log folders are: a link, a folder others
// may write to, or another user's is refused, for writing and for reading.
TEST_F(PlacementFileTest, ExistingFolderMustBeTheUsersOwn) {
  const std::string elsewhere = root / "elsewhere";
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    bool accepted;
  } cases[] = {
      {"own 0700", [](const std::string& f) { MakeFolder(f, 0700); }, true},
      {"own 0755", [](const std::string& f) { MakeFolder(f, 0755); }, true},
      {"group may write", [](const std::string& f) { MakeFolder(f, 0770); }, false},
      {"all may write", [](const std::string& f) { MakeFolder(f, 0777); }, false},
      {"a link to an own folder",
       [&](const std::string& f) { std::filesystem::create_directory_symlink(elsewhere, f); }, false},
      {"another user's",
       [](const std::string& f) {
         MakeFolder(f, 0755);
         // Without root chown fails. The folder is then removed, and its absence tells the loop
         // below to skip the case.
         if (chown(f.c_str(), 65534, 65534) != 0) std::filesystem::remove(f);
       },
       false},
  };
  std::filesystem::create_directories(elsewhere);
  // The link's target would be accepted by itself, so the link is the only reason left to refuse
  // that case.
  chmod(elsewhere.c_str(), 0700);
  test::WriteFileText(elsewhere + "/positon.ini", "[position]\nleft=7\n");
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root / ("QOR_case" + std::to_string(++number));
    c.make(folder);
    // exists() follows links and the target is there, so only the folder that could not be given
    // away is missing here.
    if (!std::filesystem::exists(folder)) {
      EXPECT_NE(geteuid(), 0u) << "root could not give the folder away";
      continue;  // only root can make another user's folder
    }
    const Status written = WritePlacementFile(folder, {100, 1, 2, 3, 4});
    EXPECT_EQ(written.ok(), c.accepted) << (written ? std::string() : written.error());
    // The write and the folder check must reach the same verdict for each kind of folder.
    EXPECT_EQ(CheckOwnFolder(folder).ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_THAT(written.error(), ::testing::HasSubstr(folder));
      // Through the link this path would find the file in the target folder, which exists anyway.
      // That case is settled after the loop by comparing the target's text.
      if (!std::filesystem::is_symlink(folder)) {
        EXPECT_FALSE(std::filesystem::exists(folder + "/positon.ini")) << "written in a refused folder";
      }
    }
  }
  EXPECT_EQ(ReadText(elsewhere + "/positon.ini"), "[position]\nleft=7\n") << "written through the link";
}

// The feature reads nothing from a refused folder, and its save fails as in an unwritable
// one (the close then shows the error and does not happen).
TEST_F(PlacementFileTest, FeatureRefusesAFolderOthersMayWriteTo) {
  test::FeatureBench bench;
  bench.appDataRoot = root.path();
  const std::string folder = PlacementFolderPath(bench.appDataRoot, bench.program);
  std::filesystem::create_directories(folder);
  test::WriteFileText(folder + "/positon.ini", "[position]\nleft=30\ntop=40\nwidth=640\nheight=480\n");
  chmod(folder.c_str(), 0777);
  WindowPlacement placement(bench.Context());
  EXPECT_FALSE(placement.Load().has_value());
  // Moves the window away from the stored 30, 40, so a save that went through would change the
  // text compared below.
  bench.form.Window().SetPosition(99, 99);
  const Status saved = placement.Save();
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), ::testing::HasSubstr("others may write to it"));
  EXPECT_EQ(ReadText(folder + "/positon.ini"), "[position]\nleft=30\ntop=40\nwidth=640\nheight=480\n");
  chmod(folder.c_str(), 0700);
  // The same object loads the values once the mode is repaired, so the refusal is not remembered
  // from the first attempt.
  ASSERT_TRUE(placement.Load().has_value());
  EXPECT_EQ(placement.Load()->left, 30);
}

#endif

TEST_F(PlacementFileTest, FeatureSavesScaleAndBoundsAndLoadsThemBack) {
  test::FeatureBench bench;
  bench.appDataRoot = root.path();
  bench.platform.lastWindow->scalePercent = 150;  // the form's window, the last one made
  bench.form.Window().SetOuterSize(640, 480);
  bench.form.Window().SetPosition(30, 40);
  WindowPlacement placement(bench.Context());
  const std::string folder = PlacementFolderPath(bench.appDataRoot, bench.program);

  EXPECT_FALSE(placement.Load().has_value());
  // Has to be checked before Save, which would create the folder as well.
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "made even when no file is found";
  ASSERT_TRUE(placement.Save());
  // The bounds are stored as they are, not converted by the scale: at 150 percent the width stays
  // 640 rather than becoming 960.
  EXPECT_EQ(ReadText(folder + "/positon.ini"), "[position]\nscale=150\nleft=30\ntop=40\nwidth=640\nheight=480\n");
  std::optional<platform::Rect> loaded = placement.Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->left, 30);
  EXPECT_EQ(loaded->top, 40);
  EXPECT_EQ(loaded->width, 640);
  EXPECT_EQ(loaded->height, 480);
}

}  // namespace
}  // namespace vela
