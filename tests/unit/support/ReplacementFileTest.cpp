// Writing a file as a whole through a temporary file beside it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/ReplacementFile.h"

namespace vela {
namespace {

using test::TempDir;

// Tests replacing a file as a whole, through ReplaceFileContents and through its separate steps:
// Create, writing to fd, Finish, Rename. Names lists a folder in sorted order, since directory
// iteration has no fixed order, and so reveals a temporary file left beside the target.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The span does not own the text. Span("new") is valid only within the call it is passed to,
// because the temporary string ends with that statement.
std::span<const uint8_t> Span(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(ReplacementFile, ReplacesTheWholeFileWithItsMode) {
  TempDir dir;
  // Longer than the new text, so leftover bytes would show if the file were merely overwritten
  // from its start.
  test::WriteFileText(dir / "a.txt", "a longer old content");
  ASSERT_TRUE(ReplaceFileContents(dir / "a.txt", Span("new"), 0640).ok());
  std::vector<uint8_t> bytes = test::ReadFileBytes(dir / "a.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
  struct stat st {};
  ASSERT_EQ(0, stat((dir / "a.txt").c_str(), &st));
  // The mask drops the file type bits and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.txt"});
}

TEST(ReplacementFile, FailureLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  test::WriteFileText(dir / "kept.txt", "old");
  {
    Result<ReplacementFile> file = ReplacementFile::Create(dir / "kept.txt");
    ASSERT_TRUE(file.ok()) << file.error();
    // The target and the temporary file: the latter lies in the same folder until it is dropped.
    EXPECT_EQ(Names(dir.path()).size(), 2u);
  }  // dropped without Commit
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"kept.txt"});

  // A folder in the target's place cannot be replaced by a file.
  std::filesystem::create_directory(dir / "folder");
  Status status = ReplaceFileContents(dir / "folder", Span("x"));
  ASSERT_FALSE(status.ok());
  // The error names the target the caller asked for, not the temporary file.
  EXPECT_EQ(status.error(), "cannot create " + (dir / "folder") + ": " + ErrnoText(EISDIR));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder", "kept.txt"}));

  status = ReplaceFileContents(dir / "missing/x.txt", Span("x"));
  EXPECT_EQ(status.error(), "cannot create " + (dir / "missing/x.txt") + ": " + ErrnoText(ENOENT));
}

// A program written this way can be started at once, even when another process was started
// while the file was being finished (as the engine starts its helpers from other threads):
// no descriptor open for writing reaches that process.
TEST(ReplacementFile, NewProgramStartsThoughAProcessWasStartedMeanwhile) {
  TempDir dir;
  const std::string program = dir / "prog";
  const std::vector<uint8_t> image = test::ReadFileBytes("/bin/true");
  Result<ReplacementFile> file = ReplacementFile::Create(program, 0755);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE(WriteFully(file->fd(), image.data(), image.size()));
  ASSERT_TRUE(file->Finish(false));
  pid_t sleeper = 0;
  char sleepPath[] = "/bin/sleep";
  char seconds[] = "30";
  char* sleepArgs[] = {sleepPath, seconds, nullptr};
  // The order matters: the sleeper starts after Finish and before Rename and outlives the start of
  // the program. Had it inherited a descriptor open for writing, Linux would refuse to execute the
  // file with ETXTBSY.
  ASSERT_EQ(0, posix_spawn(&sleeper, sleepPath, nullptr, nullptr, sleepArgs, environ));
  ASSERT_TRUE(file->Rename());

  pid_t started = 0;
  char* args[] = {const_cast<char*>(program.c_str()), nullptr};
  const int spawned = posix_spawn(&started, program.c_str(), nullptr, nullptr, args, environ);
  // posix_spawn returns the error number directly and does not report it through errno.
  EXPECT_EQ(spawned, 0) << ErrnoText(spawned);
  int status = 0;
  if (spawned == 0) {
    ASSERT_EQ(started, waitpid(started, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Ends the sleeper instead of waiting out its 30 seconds; waitpid then collects it so that no
  // zombie remains.
  kill(sleeper, SIGKILL);
  waitpid(sleeper, &status, 0);
}

TEST(ReplacementFile, FolderOfAPath) {
  const struct {
    const char* path;
    // The path is cut at its last slash: a file in the root gives "/", a name without a slash
    // gives ".", and a trailing slash is simply removed.
    const char* folder;
  } cases[] = {{"/a/b/c.txt", "/a/b"}, {"/c.txt", "/"}, {"c.txt", "."}, {"a/c.txt", "a"}, {"/a/b/", "/a/b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOfPath(c.path), c.folder);
  }
}

}  // namespace
}  // namespace vela
