/*
 * Takes a whole-file flock lock on the descriptor that File owns; a wait cut short by a signal
 * starts again, any other error returns an unheld lock.
 */
#include "os/FileLock.h"

#include <sys/file.h>

#include <cerrno>

namespace vela::os {

FileLock FileLock::Acquire(const File& file, Wait wait) {
  if (!file.valid()) return {};
  const int fd = static_cast<int>(file.native());
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait == Wait::No ? LOCK_NB : 0)) == 0) return FileLock(fd);
    if (errno != EINTR) return {};
  }
}

void FileLock::Release() {
  if (handle_ != -1) ::flock(static_cast<int>(handle_), LOCK_UN);
  handle_ = -1;
}

}  // namespace vela::os
