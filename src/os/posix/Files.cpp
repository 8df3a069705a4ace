/*
 * Carries out file and folder operations with POSIX calls. Open turns a mode into open flags, and
 * the resulting File owns the descriptor until Close or Reset gives it up. The read and write
 * loops go on after short or interrupted calls until the whole buffer is done. Failures come back
 * as false, nothing, or an error whose text is built from errno.
 */
#include "os/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/ErrnoText.h"
#include "support/FileIo.h"

namespace vela::os {

Result<File> File::Open(const std::string& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read:
      flags |= O_RDONLY;
      break;
    case Mode::ReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::CreateNew:
      // O_EXCL makes the existence check and the creation one step, so two processes cannot both
      // make the same name.
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case Mode::CreateAlways:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0)
    return Error{SystemError(mode == Mode::Read || mode == Mode::ReadWrite ? "cannot open" : "cannot create", path)};
  return File(fd);
}

void File::Reset() {
  if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
  handle_ = kInvalid;
}

bool File::Close() {
  const int fd = static_cast<int>(handle_);
  // Cleared before closing, so the destructor cannot close the same descriptor number a second
  // time, even when close reports an error.
  handle_ = kInvalid;
  return fd < 0 || ::close(fd) == 0;
}

bool File::ReadAt(uint8_t* buffer, size_t size, uint64_t offset) const {
  while (size > 0) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end of the file. Asking for 100 bytes at offset 50 of a 120-byte file reads
    // 70, then gets 0 and fails with the buffer partly filled.
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool File::WriteAt(const uint8_t* buffer, size_t size, uint64_t offset) const {
  while (size > 0) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool File::Write(const uint8_t* buffer, size_t size) const {
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<uint64_t> File::Size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// mkdir also fails when a plain file has the name, so IsFolder decides whether that failure
// matters.
bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || IsFolder(path); }

Status CheckOwnFolder(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid())
    return Error{path + ": " + (errno == ELOOP || errno == ENOTDIR ? "a link or not a folder" : ErrnoText(errno))};
  struct stat st {};
  // The checks use the open descriptor, so they describe the very folder that was opened. Mask 022
  // covers group and other write: 0755 passes, 0775 is refused.
  if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return Error{path + ": belongs to another user or others may write to it"};
  return Status::Ok();
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // The mode bits are tested first because access grants root writing even on a 0444 file.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

ProbeOutcome ProbeCreateFile(const std::string& path) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // A folder under the name survives the unlink, so open gives EEXIST, which counts as Failed.
  if (fd < 0) return errno == EACCES || errno == EPERM || errno == EROFS ? ProbeOutcome::Refused : ProbeOutcome::Failed;
  ::close(fd);
  ::unlink(path.c_str());
  return ProbeOutcome::Created;
}

bool RenameOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace vela::os
