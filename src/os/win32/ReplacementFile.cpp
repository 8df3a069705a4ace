// Writing a file as a whole on Windows (support/ReplacementFile.h): the temporary file is
// opened without delete sharing, so while its writer holds it nobody can remove it (that
// is the writer's lock), then closed and moved over the target with MoveFileExW.
#include "support/ReplacementFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "crypto/Crypto.h"
#include "os/ProgramFile.h"
#include "os/win32/Wide.h"
#include "support/ErrnoText.h"

namespace vela {
namespace {

constexpr size_t kRandomLetters = 6;
// IsReplacementName tests for the same letters by range: a letter added here must be added there,
// or leftovers go unrecognised.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;)
    if (os::IsPathSeparator(path[i])) return i;
  return std::string::npos;
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Base "a.txt" gives ".a.txt.", and with kind "tmp" ".a.txt.tmp-"; the random letters follow.
std::string NamePrefix(std::string_view base, std::string_view kind) {
  std::string prefix = "." + std::string(base) + ".";
  if (!kind.empty()) prefix += std::string(kind) + "-";
  return prefix;
}

// Accepts only names of the form Create makes, since matches get deleted. The exact length keeps
// kinds apart: for base "a.txt" without a kind a match has 7 + 6 = 13 characters, so
// ".a.txt.tmp-Ab12Cd" with 17 is left alone.
bool IsReplacementName(std::string_view name, std::string_view base, std::string_view kind) {
  const std::string prefix = NamePrefix(base, kind);
  if (name.size() != prefix.size() + kRandomLetters || !name.starts_with(prefix)) return false;
  return std::all_of(name.end() - kRandomLetters, name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// errno for the Windows error of a failed call, so that callers' messages name a cause.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}

}  // namespace

std::string FolderOfPath(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  // The only separator comes first, so the part before it is empty; the separator itself is kept
  // to name the root.
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

// The temporary file goes into the target's own folder, so Rename need not cross volumes.
// CREATE_NEW never opens an existing file: a name in use brings a new draw, up to 100 attempts.
// The mode is ignored.
Result<ReplacementFile> ReplacementFile::Create(const std::string& targetPath, mode_t, std::string_view kind) {
  const std::string prefix = FolderOfPath(targetPath) + os::kPathSeparator + NamePrefix(BaseNameOf(targetPath), kind);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[kRandomLetters];
    if (!crypto::RandomBytes(random)) break;
    std::string tempPath = prefix;
    // sizeof counts the closing NUL, so 1 is taken off to leave 62 letters; byte 70 gives index 8,
    // the letter i.
    for (uint8_t r : random) tempPath += kLetters[r % (sizeof kLetters - 1)];
    const HANDLE handle = ::CreateFileW(os::win32::Widen(tempPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS) continue;
      errno = ErrnoOf(error);
      return Error{SystemError("cannot create", targetPath)};
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(handle);
      ::DeleteFileW(os::win32::Widen(tempPath).c_str());
      errno = EMFILE;
      return Error{SystemError("cannot create", targetPath)};
    }
    return ReplacementFile(targetPath, std::move(tempPath), UniqueFd(fd));
  }
  errno = EEXIST;
  return Error{SystemError("cannot create", targetPath)};
}

// After a successful Rename there is nothing left to remove. Otherwise the file is closed first,
// because its own handle would block the deletion, and errno is put back so that the caller can
// still report the earlier failure.
ReplacementFile::~ReplacementFile() {
  if (done_ || tempPath_.empty()) return;
  const int err = errno;
  fd_.reset();
  ::DeleteFileW(os::win32::Widen(tempPath_).c_str());
  errno = err;
}

// Must succeed before Rename. A failed commit leaves the file open and a failed close leaves
// finished_ unset; either way Rename refuses and the destructor removes the temporary file.
bool ReplacementFile::Finish(bool sync) {
  if (!fd_.valid()) {
    errno = EBADF;
    return false;
  }
  if (sync && ::_commit(fd_.get()) != 0) return false;
  synced_ = sync;
  // The rename needs the file closed: it was opened without delete sharing.
  if (!fd_.close()) return false;
  finished_ = true;
  return true;
}

bool ReplacementFile::Rename() {
  if (done_ || fd_.valid() || !finished_) {
    errno = EBADF;
    return false;
  }
  // When Finish flushed the data, the move is written through as well, so the call returns only
  // once the move is on disk.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (synced_ ? MOVEFILE_WRITE_THROUGH : 0);
  if (!::MoveFileExW(os::win32::Widen(tempPath_).c_str(), os::win32::Widen(targetPath_).c_str(), flags)) {
    errno = ErrnoOf(::GetLastError());
    return false;
  }
  // Keeps the destructor from deleting. A failed move leaves this unset, so Rename may be tried
  // again.
  done_ = true;
  return true;
}

void RemoveLeftoverReplacements(const std::string& targetPath, std::string_view kind) {
  const std::string folder = FolderOfPath(targetPath);
  const std::string base = BaseNameOf(targetPath);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW(os::win32::Widen(folder + os::kPathSeparator + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = os::win32::Narrow(found.cFileName);
    // In a do-while loop, continue goes on to the FindNextFileW test, so a skipped entry does not
    // stall the search.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !IsReplacementName(name, base, kind))
      continue;
    // A writer still holds its file open without delete sharing: the removal fails.
    ::DeleteFileW(os::win32::Widen(folder + os::kPathSeparator + name).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace vela
