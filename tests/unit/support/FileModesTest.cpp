// What the program writes to disk stays the user's: folders it creates are 0700, log files
// 0600, a link planted in a log file's place is never followed, and the log lines that
// requests can cause are rate-limited.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "TestUtil.h"
#include "support/Folders.h"
#include "support/Log.h"

namespace vela {
namespace {

using test::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FileModes, CreatedFoldersAreTheUsersOnly) {
  TempDir dir;
  const mode_t oldMask = umask(022);
  EXPECT_TRUE(ForceDirectories(dir / "a/b/c"));
  EXPECT_TRUE(ForceDirectories(dir / "a/b/c/"));  // exists already: fine
  umask(oldMask);
  for (const char* folder : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(ModeOf(dir / folder), 0700u);
  }
  // A folder that was there before keeps its mode.
  std::filesystem::create_directories(dir / "kept");
  chmod((dir / "kept").c_str(), 0755);
  EXPECT_TRUE(ForceDirectories(dir / "kept/new"));
  EXPECT_EQ(ModeOf(dir / "kept"), 0755u);
  EXPECT_EQ(ModeOf(dir / "kept/new"), 0700u);
  // A file in the way: no folder.
  test::WriteFileText(dir / "file", "x");
  EXPECT_FALSE(ForceDirectories(dir / "file/sub"));
}

LocalTime Day() { return LocalTime{2026, 12, 15, 10, 0, 0, 0}; }

TEST(FileModes, LogFilesAndFoldersAreTheUsersOnly) {
  TempDir dir;
  const mode_t oldMask = umask(022);
  {
    TLogFile log("App", dir.path(), [] { return Day(); });
    log.PutLog("one line");
  }
  umask(oldMask);
  const std::string file = TLogFile::FileNameFor(dir.path(), "App", Day(), 1);
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(dir / "log"), 0700u);
  EXPECT_EQ(ModeOf(dir / "log/2026-12"), 0700u);

  // A file an older version left readable by others is closed to them on the next write.
  chmod(file.c_str(), 0644);
  {
    TLogFile log("App", dir.path(), [] { return Day(); });
    log.PutLog("two");
  }
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST(FileModes, LinkInALogFilesPlaceIsNotFollowed) {
  TempDir dir;
  const std::string target = dir / "victim";
  test::WriteFileText(target, "keep me");
  std::filesystem::create_directories(dir / "log/2026-12");
  const std::string first = TLogFile::FileNameFor(dir.path(), "App", Day(), 1);
  std::filesystem::create_symlink(target, first);
  {
    TLogFile log("App", dir.path(), [] { return Day(); });
    EXPECT_NO_THROW(log.PutLog("line"));
    EXPECT_EQ(log.CurrentNumber(), 2);  // the link is passed over
  }
  EXPECT_EQ(test::ReadFileBytes(target), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_TRUE(std::filesystem::is_symlink(first));
}

TEST(LogRateLimit, LetsABurstThroughThenOneLinePerRefill) {
  using namespace std::chrono_literals;
  LogRateLimit limit(3, 2s);
  const auto t0 = LogRateLimit::Clock::time_point{} + 100s;
  struct Step {
    std::chrono::milliseconds at;
    bool allowed;
    uint64_t heldBack;  // reported with an allowed line
  };
  const Step steps[] = {
      {0ms, true, 0},     {0ms, true, 0},     {0ms, true, 0},      // the burst
      {0ms, false, 0},    {1000ms, false, 0}, {1999ms, false, 0},  // nothing earned yet
      {2000ms, true, 3},                                           // one earned; three were held back
      {2100ms, false, 0}, {6000ms, true, 1},  {6000ms, true, 0},   // two more earned by 6 s
      {6000ms, false, 0}, {60000ms, true, 1},                      // a long pause refills the burst only
      {60000ms, true, 0}, {60000ms, true, 0}, {60000ms, false, 0},
  };
  int row = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << row++ << " at " << step.at.count() << " ms");
    uint64_t held = 99;
    const bool allowed = limit.Allow(t0 + step.at, &held);
    EXPECT_EQ(allowed, step.allowed);
    if (allowed) {
      EXPECT_EQ(held, step.heldBack);
    }
  }
}

}  // namespace
}  // namespace vela
