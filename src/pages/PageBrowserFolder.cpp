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

std::unique_ptr<PageBrowserFolder> PageBrowserFolder::Acquire(const std::string& appDataRoot, bool privateMode) {
  const std::string shared = PageBrowserFolderPath(appDataRoot);
  ForceDirectories(shared);
  if (privateMode) return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(shared, -1));
  const std::string lockPath = shared + "/" + kLockFileName;
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(shared, fd));
  }
  const int lockError = errno;
  if (fd >= 0) close(fd);
  // Held by another program's run (or the lock cannot be taken at all): a folder of our own.
  std::string pattern = shared + ".run-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    std::fprintf(stderr, "The tabs' browser folder %s is in use and no folder of this run's own can be made: %s\n",
                 shared.c_str(), std::strerror(errno));
    return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(shared, -1));
  }
  if (lockError != EWOULDBLOCK) {
    std::fprintf(stderr, "The tabs' browser folder %s cannot be locked (%s): this run uses %s\n", shared.c_str(),
                 std::strerror(lockError), name.data());
  }
  return std::unique_ptr<PageBrowserFolder>(new PageBrowserFolder(name.data(), -1));
}

PageBrowserFolder::~PageBrowserFolder() {
  if (lockFd_ >= 0) {
    close(lockFd_);  // lets the lock go
    return;
  }
  if (path_.find(".run-") == std::string::npos) return;  // the shared folder, unlocked: kept
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vela
