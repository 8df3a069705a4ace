/*
 * Moves whole buffers through file descriptors by looping over short transfers, and replaces files
 * through a temporary one. ReplaceFileContents joins the parts: UniqueFd owns the temporary file's
 * descriptor and WriteFully fills it before the rename.
 */
#include "support/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vela {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UniqueFd::close() {
  int fd = fd_;
  // Ownership ends before the close is tried, so the destructor does not repeat a failed close.
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

bool ReadFullyAt(int fd, uint8_t* buffer, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, buffer, size, offset);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the end of the file, where errno is not set.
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

Status ReplaceFileContents(const std::string& path, std::string_view data) {
  // The temporary name lies in the target's folder because rename cannot cross file systems.
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return Error{path + ": " + std::strerror(errno)};
  int err = 0;
  if (!WriteFully(fd.get(), reinterpret_cast<const uint8_t*>(data.data()), data.size()) ||
      fchmod(fd.get(), 0644) != 0 || fsync(fd.get()) != 0) {
    // Kept at once, since the close and unlink below may overwrite errno.
    err = errno;
  }
  if (!fd.close() && err == 0) err = errno;
  if (err == 0 && std::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0) return Status::Ok();
  ::unlink(temp.c_str());
  return Error{path + ": " + std::strerror(err)};
}

}  // namespace vela
