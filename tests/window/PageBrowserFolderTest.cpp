// The tabs' browser folder of a run: the shared page folder under a lock, or a folder of the
// run's own while another process holds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "TestUtil.h"
#include "pages/PageBrowserFolder.h"

namespace vela {
namespace {

TEST(PageBrowserFolder, TheFirstRunHoldsTheSharedFolderTheSecondGetsItsOwn) {
  test::TempDir root;
  const std::string shared = root.path() + "/PAGEHOST";
  {
    std::unique_ptr<PageBrowserFolder> first = PageBrowserFolder::Acquire(root.path());
    EXPECT_TRUE(first->Shared());
    EXPECT_EQ(first->Path(), shared);
    EXPECT_TRUE(std::filesystem::is_directory(shared));

    // Another program's run (another open of the lock file, as another process makes).
    std::unique_ptr<PageBrowserFolder> second = PageBrowserFolder::Acquire(root.path());
    EXPECT_FALSE(second->Shared());
    EXPECT_NE(second->Path(), shared);
    EXPECT_EQ(second->Path().rfind(shared + ".run-", 0), 0u) << second->Path();
    EXPECT_TRUE(std::filesystem::is_directory(second->Path()));
    EXPECT_EQ(std::filesystem::status(second->Path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const std::string own = second->Path();
    std::filesystem::create_directories(own + "/EBWebView/storage");
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(own));  // the run's own folder goes with it
    EXPECT_TRUE(std::filesystem::is_directory(shared));
  }
  // The lock went with the first run: the next one holds the shared folder again.
  std::unique_ptr<PageBrowserFolder> next = PageBrowserFolder::Acquire(root.path());
  EXPECT_TRUE(next->Shared());
  // A private program's engine writes nothing: it takes the shared folder without its lock.
  std::unique_ptr<PageBrowserFolder> privateRun = PageBrowserFolder::Acquire(root.path(), true);
  EXPECT_EQ(privateRun->Path(), shared);
  privateRun.reset();
  EXPECT_TRUE(std::filesystem::is_directory(shared));
  // While the next run holds it, a lock taken by anyone else fails.
  const int fd = open((shared + "/" + PageBrowserFolder::kLockFileName).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

TEST(PageBrowserFolder, FoldersOfEndedRunsAreRemovedOthersStay) {
  test::TempDir root;
  const std::string shared = root.path() + "/PAGEHOST";
  std::unique_ptr<PageBrowserFolder> holder = PageBrowserFolder::Acquire(root.path());
  std::unique_ptr<PageBrowserFolder> live = PageBrowserFolder::Acquire(root.path());
  ASSERT_FALSE(live->Shared());
  // A run that ended without cleaning up: its folder and its (free) lock file remain.
  const std::string ended = shared + ".run-ENDED1";
  std::filesystem::create_directories(ended + "/EBWebView");
  test::WriteFileText(ended + "/" + PageBrowserFolder::kLockFileName, "");
  // One being made right now (no lock file yet), and something else of that name that is no
  // folder.
  const std::string making = shared + ".run-MAKING";
  std::filesystem::create_directories(making);
  test::WriteFileText(shared + ".run-FILE", "x");

  std::unique_ptr<PageBrowserFolder> third = PageBrowserFolder::Acquire(root.path());
  EXPECT_FALSE(third->Shared());
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(std::filesystem::is_directory(live->Path()));  // its run holds its lock
  EXPECT_TRUE(std::filesystem::is_directory(making));
  EXPECT_TRUE(std::filesystem::exists(shared + ".run-FILE"));
  EXPECT_TRUE(std::filesystem::is_directory(shared));
}

}  // namespace
}  // namespace vela
