#include "pages/PageBrowserFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "support/Folders.h"

namespace vela {

namespace {

constexpr char kRunFolderMark[] = ".run-";

// The lock file of `folder`, locked; -1 when it is missing, held elsewhere or not lockable.
int LockFolder(const std::string& folder, bool create) {
  const std::string path = folder + "/" + PageBrowserFolder::kLockFileName;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}

// Removes the folders of runs that ended without removing their own (their lock is free).
// A folder without its lock file yet may be one being made: it stays.
void RemoveEndedRunFolders(const std::string& shared) {
  const std::filesystem::path parent = std::filesystem::path(shared).parent_path();
  const std::string prefix = std::filesystem::path(shared).filename().string() + kRunFolderMark;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const int fd = LockFolder(entry.path().string(), false);
    if (fd < 0) continue;
    std::error_code removed;
    std::filesystem::remove_all(entry.path(), removed);
    close(fd);
  }
}

}  // namespace

std::unique_ptr<PageBrowserFolder> PageBrowserFolder::Acquire(const std::string& appDataRoot, bool privateMode) {
  const std::string shared = PageBrowserFolderPath(appDataRoot);
  ForceDirectories(shared);
  if (privateMode) return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(shared, -1, false));
  RemoveEndedRunFolders(shared);
  const int fd = LockFolder(shared, true);
  if (fd >= 0) return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(shared, fd, false));
  const int lockError = errno;
  // Held by another program's run (or the lock cannot be taken at all): a folder of our own,
  // locked too while this run lives.
  std::string pattern = shared + kRunFolderMark + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    std::fprintf(stderr, "The tabs' browser folder %s is in use and no folder of this run's own can be made: %s\n",
                 shared.c_str(), std::strerror(errno));
    return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(shared, -1, false));
  }
  if (lockError != EWOULDBLOCK) {
    std::fprintf(stderr, "The tabs' browser folder %s cannot be locked (%s): this run uses %s\n", shared.c_str(),
                 std::strerror(lockError), name.data());
  }
  return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(name.data(), LockFolder(name.data(), true), true));
}

PageBrowserFolder::~PageBrowserFolder() {
  if (own_) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  if (lockFd_ >= 0) close(static_cast<int>(lockFd_));  // lets the lock go
}

}  // namespace vela
