#include "support/ReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "support/ErrnoText.h"

namespace vela {
namespace {

constexpr char kRandomPart[] = "XXXXXX";  // replaced by mkostemp with letters and digits
constexpr size_t kRandomLetters = sizeof kRandomPart - 1;

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name before the random part: "." + the target's name + "." (+ the kind + "-").
std::string NamePrefix(std::string_view base, std::string_view kind) {
  std::string prefix = "." + std::string(base) + ".";
  if (!kind.empty()) prefix += std::string(kind) + "-";
  return prefix;
}

// The prefix + the six letters or digits mkostemp chose.
bool IsReplacementName(std::string_view name, std::string_view base, std::string_view kind) {
  const std::string prefix = NamePrefix(base, kind);
  if (name.size() != prefix.size() + kRandomLetters || !name.starts_with(prefix)) return false;
  return std::all_of(name.end() - kRandomLetters, name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<ReplacementFile> ReplacementFile::Create(const std::string& targetPath, mode_t mode, std::string_view kind) {
  const std::string pattern = FolderOfPath(targetPath) + "/" + NamePrefix(BaseNameOf(targetPath), kind) + kRandomPart;
  for (;;) {
    std::string tempPath = pattern;
    UniqueFd fd(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (!fd.valid()) return Error{SystemError("cannot create", targetPath)};
    struct stat st {};
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0 || ::fchmod(fd.get(), mode) != 0) {
      const int err = errno;
      fd.reset();
      ::unlink(tempPath.c_str());
      errno = err;
      return Error{SystemError("cannot create", targetPath, err)};
    }
    // A cleaner of another process may have removed the name between its creation and
    // the lock: then this file is nameless and a new one is made.
    if (st.st_nlink > 0) return ReplacementFile(targetPath, std::move(tempPath), std::move(fd));
  }
}

ReplacementFile::~ReplacementFile() {
  if (done_ || tempPath_.empty()) return;
  const int err = errno;  // keeps the cause of a failure for the caller's message
  fd_.reset();
  ::unlink(tempPath_.c_str());
  errno = err;
}

bool ReplacementFile::Finish(bool sync) {
  if (!fd_.valid()) {
    errno = EBADF;
    return false;
  }
  // A second descriptor keeps the lock (it belongs to the open file, not to one
  // descriptor) through the close that reports late write errors, until the rename. It is
  // closed on exec too: a process another thread starts meanwhile would otherwise keep the
  // file open for writing, and starting the new program from it fails with ETXTBSY.
  lock_ = UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!lock_.valid() || (sync && ::fsync(fd_.get()) != 0)) return false;
  synced_ = sync;
  return fd_.close();
}

bool ReplacementFile::Rename() {
  if (done_ || fd_.valid() || !lock_.valid()) {
    errno = EBADF;
    return false;
  }
  if (::rename(tempPath_.c_str(), targetPath_.c_str()) != 0) return false;
  done_ = true;
  lock_.reset();
  if (synced_) {
    UniqueFd folder(::open(FolderOfPath(targetPath_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
  }
  return true;
}

void RemoveLeftoverReplacements(const std::string& targetPath, std::string_view kind) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::string folder = FolderOfPath(targetPath);
  const std::string base = BaseNameOf(targetPath);
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsReplacementName(entry->d_name, base, kind)) continue;
    const std::string path = folder + "/" + entry->d_name;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat st {};
    // A writer still holds the lock of its file; a killed one does not.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(path.c_str());
  }
}

}  // namespace vela
