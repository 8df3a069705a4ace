// The autostart entry: the value-name rule, the quoting of the program path in Exec, and
// keeping the entry in line with EX_Autostartonboot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "FeatureTestSupport.h"
#include "TestUtil.h"
#include "features/Autostart.h"

namespace vela {
namespace {

// The cut is a single pass from left to right, and what it joins together is not looked at again:
// ".e.exexe" loses the ".exe" in its middle, and the ".e" and "xe" left over form a new ".exe"
// that stays. The match is case-sensitive and not tied to the end of the name, hence "Viewer.EXE"
// is unchanged and "my.exe app" becomes "my app".
TEST(AutostartTest, ValueNameDropsEveryLowerCaseExe) {
  const struct {
    const char* file;
    const char* name;
  } rows[] = {{"Viewer.exe", "Viewer"},      {"Viewer.EXE", "Viewer.EXE"}, {"a.exe.exe", "a"},
              {"Viewer", "Viewer"},          {"my.exe app", "my app"},     {".e.exexe", ".exe"},
              {"演示 程序.exe", "演示 程序"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(AutostartValueName(row.file), row.name);
  }
}

// Two layers of escaping stack up here. Quoting puts a backslash before a quote, backslash, dollar
// sign or backtick, and the string-value layer then doubles that backslash. So one quote becomes
// two backslashes and a quote, and one backslash becomes four. A newline meets only the second
// layer and turns into a single backslash and an n. A percent sign is doubled because Exec uses it
// to start field codes.
TEST(AutostartTest, ExecQuotesThePathByTheDesktopEntryRules) {
  const struct {
    const char* path;
    const char* exec;
  } rows[] = {
      {"/opt/demo/Demo", R"("/opt/demo/Demo")"},
      {"/opt/my apps/演示 程序", R"("/opt/my apps/演示 程序")"},
      {"/opt/100%/a", R"("/opt/100%%/a")"},
      {R"(/opt/"q"/a)", R"("/opt/\\"q\\"/a")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/$HOME/`x`", R"("/opt/\\$HOME/\\`x\\`")"},
      {"/opt/new\nline", R"("/opt/new\nline")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(DesktopExecArgument(row.path), row.exec);
  }
}

class AutostartSyncTest : public ::testing::Test {
 protected:
  AutostartSyncTest() { bench.appDataRoot = appData; }
  // Gives a new object on each call, so a repeated Sync() has to find its state in the file and
  // the options, not in what an earlier object remembered.
  Autostart Make() { return Autostart(bench.Context()); }
  // The file name is the program's own name after the value-name rule, "Demo App.exe" without its
  // ".exe".
  std::string Entry() const { return appData + "/autostart/Demo App.desktop"; }

  // The order of these members matters: appData is built from root, and options and fake are
  // references into bench.
  test::TempDir root;
  std::string appData = root / "config";
  test::FeatureBench bench{"/opt/my apps/Demo App.exe"};
  OptionSet& options = bench.options;
  test::FakePlatform& fake = bench.platform;
};

TEST_F(AutostartSyncTest, EntryAppearsAndGoesWithTheOption) {
  options.EX_Autostartonboot = true;
  Make().Sync();
  ASSERT_TRUE(std::filesystem::exists(Entry()));
  std::vector<uint8_t> bytes = test::ReadFileBytes(Entry());
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_THAT(text, ::testing::StartsWith("[Desktop Entry]\nType=Application\n"));
  // The newlines on both sides make this a match of the whole line.
  EXPECT_THAT(text, ::testing::HasSubstr("\nExec=\"/opt/my apps/Demo App.exe\"\n"));

  // Only presence counts: an entry that names another path stays.
  test::WriteFileText(Entry(), "[Desktop Entry]\nExec=/elsewhere\n");
  Make().Sync();
  bytes = test::ReadFileBytes(Entry());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[Desktop Entry]\nExec=/elsewhere\n");

  options.EX_Autostartonboot = false;
  Make().Sync();
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  Make().Sync();  // nothing to delete: nothing happens
  EXPECT_TRUE(fake.boxes.shown.empty());
}

// The desktop's autostart folder gets its usual mode, what the program makes above it is
// the user's own.
TEST_F(AutostartSyncTest, AutostartFolderKeepsTheDesktopsModeAndNewParentsAreTheUsersOnly) {
  options.EX_Autostartonboot = true;
  // The umask is fixed so that 0755 is a predictable result whatever the caller's shell uses. It
  // belongs to the whole process, so it is put back before the first ASSERT, which could leave the
  // test early.
  const mode_t old = umask(022);
  Make().Sync();
  umask(old);
  ASSERT_TRUE(std::filesystem::exists(Entry()));
  const struct {
    std::string folder;
    mode_t mode;
  } rows[] = {{appData, 0700}, {appData + "/autostart", 0755}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder);
    struct stat st {};
    ASSERT_EQ(stat(row.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, row.mode);
  }
}

TEST_F(AutostartSyncTest, FailureIsShownAndReported) {
  std::filesystem::create_directories(appData);
  // A plain file in the folder's place makes creation fail for root as well, which removing write
  // permission would not.
  test::WriteFileText(appData + "/autostart", "a file where the folder belongs");
  Autostart autostart = Make();
  EXPECT_FALSE(autostart.SetAutostart(true));
  ASSERT_EQ(fake.boxes.shown.size(), 1u);
  EXPECT_THAT(fake.boxes.shown[0].text, ::testing::StartsWith("操作失败："));
  EXPECT_THAT(fake.boxes.shown[0].text, ::testing::EndsWith("\r提示：所有用户自启动需要管理员权限"));
  EXPECT_FALSE(autostart.IsAutostartSet());
}

}  // namespace
}  // namespace vela
