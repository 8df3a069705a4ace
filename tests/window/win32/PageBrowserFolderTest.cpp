// The tabs' browser folder of a run on Windows: the shared page folder held through its lock
// file opened without sharing, or a folder of the run's own while another run holds it.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "TestUtil.h"
#include "os/win32/Wide.h"
#include "pages/PageBrowserFolder.h"

namespace vela {
namespace {

// Converts with the same Widen as the lock file's path below, so the checks don't depend on how
// std::filesystem reads narrow strings on Windows.
std::filesystem::path Wide(const std::string& path) { return std::filesystem::path(os::win32::Widen(path)); }

TEST(PageBrowserFolderWindows, TheFirstRunHoldsTheSharedFolderTheSecondGetsItsOwn) {
  test::TempDir root;
  const std::string shared = root.path() + "\\PAGEHOST";
  {
    // The inner scope decides how long the first run lives: its folder object goes at the closing
    // brace, and the Acquire after it shows that the lock went too.
    std::unique_ptr<PageBrowserFolder> first = PageBrowserFolder::Acquire(root.path());
    EXPECT_TRUE(first->Shared());
    EXPECT_EQ(first->Path(), shared);
    // While it is held, nobody else opens the lock file.
    const std::wstring lock = os::win32::Widen(shared + "\\" + PageBrowserFolder::kLockFileName);
    // The share flags here allow other readers and writers, so a sharing violation can come only
    // from the holder's handle, which was opened without sharing.
    HANDLE other =
        CreateFileW(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);

    std::unique_ptr<PageBrowserFolder> second = PageBrowserFolder::Acquire(root.path());
    EXPECT_FALSE(second->Shared());
    EXPECT_EQ(second->Path().rfind(shared + ".run-", 0), 0u) << second->Path();
    const std::string own = second->Path();
    // A nested folder makes the removal below prove that the whole tree goes, not just an empty
    // folder.
    std::filesystem::create_directories(Wide(own + "\\EBWebView\\storage"));
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(Wide(own))) << "the run's own folder goes with it";
    EXPECT_TRUE(std::filesystem::is_directory(Wide(shared)));
  }
  std::unique_ptr<PageBrowserFolder> next = PageBrowserFolder::Acquire(root.path());
  EXPECT_TRUE(next->Shared()) << "the lock went with the first run";
  // With the second argument true the shared path comes back although `next` still holds it, and
  // no folder of the run's own is named.
  std::unique_ptr<PageBrowserFolder> privateRun = PageBrowserFolder::Acquire(root.path(), true);
  EXPECT_EQ(privateRun->Path(), shared);
}

TEST(PageBrowserFolderWindows, FoldersOfEndedRunsAreRemovedOthersStay) {
  test::TempDir root;
  const std::string shared = root.path() + "\\PAGEHOST";
  std::unique_ptr<PageBrowserFolder> holder = PageBrowserFolder::Acquire(root.path());
  // `holder` has the shared folder already, so this run gets a folder of its own, whose lock stays
  // held while the third run cleans up.
  std::unique_ptr<PageBrowserFolder> live = PageBrowserFolder::Acquire(root.path());
  ASSERT_FALSE(live->Shared());
  const std::string ended = shared + ".run-ENDED1";
  std::filesystem::create_directories(Wide(ended + "\\EBWebView"));
  // A lock file that nobody holds open is the mark of an ended run.
  test::WriteFileText(ended + "\\" + PageBrowserFolder::kLockFileName, "");
  const std::string making = shared + ".run-MAKING";  // no lock file yet
  std::filesystem::create_directories(Wide(making));

  // The cleanup happens inside Acquire: this call is what removes the ended folder. A folder
  // without a lock file stays, as its run may be just about to create one.
  std::unique_ptr<PageBrowserFolder> third = PageBrowserFolder::Acquire(root.path());
  EXPECT_FALSE(third->Shared());
  EXPECT_FALSE(std::filesystem::exists(Wide(ended)));
  EXPECT_TRUE(std::filesystem::is_directory(Wide(live->Path()))) << "its run holds its lock";
  EXPECT_TRUE(std::filesystem::is_directory(Wide(making)));
}

}  // namespace
}  // namespace vela
