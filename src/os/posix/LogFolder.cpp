#include "os/LogFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vela::os {
namespace {

// Opens one folder below `parent` without following a link in its place; with `create`,
// makes it first when it is missing (readable by the user only).
UniqueFd OpenFolderAt(int parent, const std::string& name, bool create) {
  if (create && mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
  // O_PATH: a folder the user may only pass through (no read right) is walked too.
  return UniqueFd(openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Takes an exclusive lock on the whole file that belongs to this open file description:
// another process, and another log object of this process, that opens the same file
// cannot lock it and so moves on to the next number. Readers are not affected.
bool LockForWriting(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

// Every part of the path is opened with O_NOFOLLOW, so a link planted anywhere on the way
// is never followed. The two log folders themselves must belong to this user and be
// writable by nobody else: another user who could put or swap files in them could make
// the program write where they choose.
Result<LogFolder> LogFolder::Open(const std::string& programFolder, const std::string& month) {
  if (programFolder.empty() || programFolder.front() != '/') return Error{"not an absolute path"};
  UniqueFd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> parts;
  for (size_t pos = 1; pos < programFolder.size();) {
    size_t slash = programFolder.find('/', pos);
    if (slash == std::string::npos) slash = programFolder.size();
    if (slash > pos) parts.push_back(programFolder.substr(pos, slash - pos));
    pos = slash + 1;
  }
  for (const std::string& part : parts) {
    if (!dir.valid()) break;
    dir = OpenFolderAt(dir.get(), part, false);
  }
  if (!dir.valid()) return Error{"the program folder cannot be opened without following a link"};
  for (const std::string& own : {std::string("log"), month}) {
    dir = OpenFolderAt(dir.get(), own, true);
    if (!dir.valid())
      return Error{own + ": " + (errno == ELOOP || errno == ENOTDIR ? "a link or not a folder" : std::strerror(errno))};
    struct stat st {};
    if (fstat(dir.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0)
      return Error{own + ": belongs to another user or others may write to it"};
  }
  LogFolder folder;
  folder.folder_ = std::move(dir);
  return folder;
}

UniqueFd LogFolder::OpenForAppend(const std::string& name, uint64_t limit) const {
  // Readable by the user only; a link planted in the file's place is never followed.
  UniqueFd fd(
      openat(folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.valid()) return fd;
  struct stat st {};
  if (!LockForWriting(fd.get()) || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) >= limit)
    return UniqueFd();
  // A file left readable by others (an older version made them 0644) is closed to them.
  if ((st.st_mode & 077) != 0) (void)fchmod(fd.get(), st.st_mode & 0700);
  return fd;
}

std::optional<uint64_t> SizeOfOpenFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace vela::os
