#include "support/FileIo.h"

#include <unistd.h>

#include <cerrno>

namespace vela {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UniqueFd::close() {
  int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

bool ReadFullyAt(int fd, uint8_t* buffer, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, buffer, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool WriteFullyAt(int fd, const uint8_t* buffer, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, buffer, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool WriteFully(int fd, const uint8_t* buffer, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vela
