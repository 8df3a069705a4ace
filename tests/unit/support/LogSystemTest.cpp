// Log files on a POSIX system: two processes on one day, folders that cannot be made,
// folders of others or behind links, a write error of a full disk, and the global WriteLog
// of a copied program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "LogTestSupport.h"
#include "TestUtil.h"
#include "support/Folders.h"
#include "support/Log.h"

namespace vela {
namespace {

// When started as a helper by GlobalWriteLog below, writes one message through the global
// log object and ends before any test runs.
[[maybe_unused]] const bool kHelperRan = [] {
  // The initializer of this namespace-scope constant runs before main, so a helper process never
  // reaches the test runner. Without the variable, as in a normal test run, it returns at once.
  const char* message = std::getenv("VELA_LOG_HELPER_MESSAGE");
  if (!message) return false;
  const char* enabled = std::getenv("VELA_LOG_HELPER_ENABLED");
  // Only the exact value "1" enables the log; an unset variable or other text counts as disabled.
  WriteLog(message, enabled && std::string(enabled) == "1");
  std::exit(0);
}();

using namespace logtest;
using test::ReadFileBytes;
using test::ShellQuote;
using test::TempDir;

TEST(LogFile, TwoProcessesOnOneDayWriteToNumbersOneAndTwo) {
  TempDir dir;
  FakeClock clock;
  // Two pipes set the order: the child reports on ready that its file is open, the parent lets it
  // go on through release.
  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    {
      TLogFile log("App", dir.path(), clock.clock());
      log.PutLog("from the first process");
      // The exit code carries the child's result to the parent: 10 for a wrong number, 11 and 12
      // for a failed pipe step. Expectations recorded in the child would not reach the parent's
      // test result.
      code = log.CurrentNumber() == 1 ? 0 : 10;
      char c = 'r';
      if (write(ready[1], &c, 1) != 1) code = 11;
      if (read(release[0], &c, 1) != 1) code = 12;  // keeps its file open until released
    }
    // _exit runs no destructors, so the child's copy of the TempDir does not act on the folder the
    // parent still uses. The log was closed before that by the end of the inner block.
    _exit(code);
  }
  char c;
  // Blocks until the child has written its line and holds number 1; without this wait either
  // process could come first.
  ASSERT_EQ(1, read(ready[0], &c, 1));
  TLogFile log("App", dir.path(), clock.clock());
  log.PutLog("from the second process");
  // The child still has number 1 open, as it is waiting in its read, so this log has to move on to
  // number 2.
  EXPECT_EQ(2, log.CurrentNumber());
  c = 'x';
  ASSERT_EQ(1, write(release[1], &c, 1));
  int status = 0;
  // Both files are read only after the child has ended, so its line is complete by then.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  EXPECT_EQ(Line(clock.now, "from the first process"), Text(ReadFileBytes(FileOf(dir, clock.now, 1))));
  EXPECT_EQ(Line(clock.now, "from the second process"), Text(ReadFileBytes(FileOf(dir, clock.now, 2))));
}

TEST(LogFile, UnusableFoldersAndFilesLoseTheLineQuietly) {
  FakeClock clock;
  {
    TLogFile log("App", "/proc/", clock.clock());  // no folder can be made there
    EXPECT_NO_THROW(log.PutLog("lost"));
    // The second call shows that a failed attempt leaves the object usable: it tries or gives up
    // again without throwing.
    EXPECT_NO_THROW(log.PutLog("lost again"));
    EXPECT_EQ(-1, log.FileStream());
    EXPECT_EQ("", log.CurrentDay());
  }
  {
    // Every number of the day is taken: 1..1998 are full, 1999 is a folder.
    TempDir dir;
    for (int n = 1; n < TLogFile::kNumberLimit - 1; ++n) MakeFile(FileOf(dir, clock.now, n), 256);
    std::filesystem::create_directories(FileOf(dir, clock.now, TLogFile::kNumberLimit - 1));
    TLogFile log("App", dir.path(), clock.clock());
    // The limit equals the size of the prepared files, so a file of exactly 256 bytes already
    // counts as full.
    log.SetMaxFileSize(256);
    EXPECT_NO_THROW(log.PutLog("lost"));
    EXPECT_EQ(-1, log.FileStream());
    // kNumberLimit is exclusive: the last number tried is one below it, and the search must not
    // run over into the limit itself.
    EXPECT_FALSE(std::filesystem::exists(FileOf(dir, clock.now, TLogFile::kNumberLimit)));
    EXPECT_EQ(std::string(256, 'a'), Text(ReadFileBytes(FileOf(dir, clock.now, 1))));

    // The next day has room again.
    clock.now.day = 8;
    // The same object goes on after a day without a free number: the changed date makes it start
    // again at number 1.
    log.PutLog("next day");
    EXPECT_EQ(Line(clock.now, "next day"), Text(ReadFileBytes(FileOf(dir, clock.now, 1))));
  }
}

// The log folders must be the user's own, writable by nobody else, and reached without
// following a link; otherwise no file is written and stderr says so once.
TEST(LogFile, LogFoldersOfOthersOrBehindLinksAreRefused) {
  FakeClock clock;
  struct Row {
    const char* name;
    // Called after both folders exist and before the log is created; it may change or even replace
    // the program folder.
    std::function<void(const std::string& program, const std::string& elsewhere)> prepare;
    bool needsRoot;
    bool written;
  };
  namespace fs = std::filesystem;
  const Row rows[] = {
      {"own folders", [](const std::string&, const std::string&) {}, false, true},
      {"log folder is a link",
       [](const std::string& program, const std::string& elsewhere) {
         fs::create_symlink(elsewhere, program + "/log");
       },
       false, false},
      {"month folder is a link",
       [&](const std::string& program, const std::string& elsewhere) {
         fs::create_directory(program + "/log");
         // The log folder itself is real here, so only a check of the month folder can find this
         // link.
         fs::create_symlink(elsewhere, program + "/log/2025-03");
       },
       false, false},
      {"log folder writable by others",
       [](const std::string& program, const std::string&) {
         fs::create_directory(program + "/log");
         // The mode is set in a separate step because the umask would take bits away from the one
         // given at creation.
         fs::permissions(program + "/log", fs::perms::all);
       },
       false, false},
      {"log folder of another user",
       [](const std::string& program, const std::string&) {
         fs::create_directory(program + "/log");
         // Giving a folder to another user takes root's rights, hence needsRoot in this row.
         ASSERT_EQ(chown((program + "/log").c_str(), 65534, 65534), 0);
       },
       true, false},
      {"program folder reached through a link",
       [](const std::string& program, const std::string& elsewhere) {
         // The real folder moves away and a link takes its old path, so the log gets the same path
         // string as in the other rows.
         fs::rename(program, elsewhere + "/real");
         fs::create_symlink(elsewhere + "/real", program);
       },
       false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without root the row is passed over silently and the remaining rows still run.
    if (row.needsRoot && geteuid() != 0) continue;
    TempDir dir;
    const std::string program = dir / "program";
    const std::string elsewhere = dir / "elsewhere";
    fs::create_directory(program);
    fs::create_directory(elsewhere);
    row.prepare(program, elsewhere);
    // Capturing spans the whole life of the log object, so a message from its constructor or
    // destructor would be counted too.
    testing::internal::CaptureStderr();
    {
      TLogFile log("App", program, clock.clock());
      log.PutLog("one");
      log.PutLog("two");
      EXPECT_EQ(log.FileStream() != -1, row.written);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // No log file anywhere, also not where a link pointed to.
    size_t files = 0;
    // The walk starts above both program and elsewhere and does not follow folder links, so a file
    // written through a link is found once, at its real place.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file() && e.path().extension() == ".log") ++files;
    EXPECT_EQ(files, row.written ? 1u : 0u);
    if (row.written) {
      EXPECT_TRUE(said.empty()) << said;
    } else {
      // One line for both messages.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find("no log is written"), std::string::npos) << said;
    }
  }
}

TEST(LogFile, WriteErrorReachesTheCaller) {
  // A file size limit makes the write fail the way a full disk does.
  TempDir dir;
  // The limit holds for the whole process, so it is set in a child and cannot disturb the tests
  // that follow.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A line is a 14-character time stamp, the text and a line end of 2. "fits" takes 20 bytes and
    // stays below 100; the second line would take 216 and cannot.
    test::LimitFileSize(100);
    FakeClock clock;
    TLogFile log("App", dir.path(), clock.clock());
    log.PutLog("fits");
    try {
      log.PutLog(std::string(200, 'x'));
    } catch (const std::system_error& e) {
      _exit(std::string(e.what()).find("cannot write the log file") != std::string::npos ? 0 : 2);
    }
    // Reached only when PutLog returned normally, that is, when the error was swallowed.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: no error reached the caller, 2: unexpected error text";
}

TEST(GlobalWriteLog, WritesBesideTheProgramOnlyWhenEnabled) {
  // Only the last extension is dropped, so "my.app.bin" keeps its inner dot, and a name without a
  // dot stays whole.
  EXPECT_EQ("MyApp", GlobalLogTag("MyApp.exe"));
  EXPECT_EQ("my.app", GlobalLogTag("my.app.bin"));
  EXPECT_EQ("vela_run", GlobalLogTag("vela_run"));

  struct Case {
    bool enabled;
  };
  for (Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.enabled ? "enabled" : "disabled");
    TempDir dir;
    const std::string program = dir / "MyApp.bin";
    // WriteLog takes no folder; it logs beside the running program. A copy of this test program in
    // a temporary folder moves the log there and gives it a known tag.
    std::filesystem::copy_file("/proc/self/exe", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Variables set in front of a command hold for that command alone, so the test process itself
    // never turns into a helper.
    const std::string command =
        "VELA_LOG_HELPER_MESSAGE='global line' VELA_LOG_HELPER_ENABLED=" + std::string(c.enabled ? "1" : "0") + " " +
        ShellQuote(program);
    ASSERT_EQ(0, test::Shell(command));
    if (!c.enabled) {
      EXPECT_FALSE(std::filesystem::exists(dir / "log")) << "nothing is created";
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "log"))
      if (e.is_regular_file()) files.push_back(e.path());
    ASSERT_EQ(1u, files.size());
    // The global log uses the real clock, so the date is matched by pattern. The tag must be that
    // of the copy, "MyApp", and the number 1, as the folder was new.
    const std::regex name(R"(\[MyApp\](\d{4})-(\d\d)-\d\d\(1\)\.log)");
    std::smatch m;
    const std::string fileName = files[0].filename().string();
    ASSERT_TRUE(std::regex_match(fileName, m, name)) << fileName;
    // Year and month from the file name must equal the name of the folder it lies in, such as
    // 2025-03 for a file of 2025-03-07.
    EXPECT_EQ(m[1].str() + "-" + m[2].str(), files[0].parent_path().filename().string());
    const std::string content = Text(ReadFileBytes(files[0].string()));
    EXPECT_TRUE(std::regex_match(content, std::regex(R"(\[\d\d:\d\d:\d\d:\d{3}\]global line\r\n)"))) << content;
  }
}

}  // namespace
}  // namespace vela
