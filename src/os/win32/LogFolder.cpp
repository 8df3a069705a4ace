#include "os/LogFolder.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "os/Files.h"
#include "os/ProgramFile.h"
#include "os/win32/Wide.h"

namespace vela::os {
namespace {

// A folder that is there as a plain folder, not a link or junction to somewhere else.
bool IsPlainFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

// The two log folders are made when missing and must be plain folders: a link or junction
// planted in the place of either is refused. (Who else may write there is the folder's
// access list's matter on Windows, inherited from the program folder.)
Result<LogFolder> LogFolder::Open(const std::string& programFolder, const std::string& month) {
  if (programFolder.empty()) return Error{"not an absolute path"};
  std::string path = programFolder;
  if (!IsPathSeparator(path.back())) path += kPathSeparator;
  if (!IsFolder(path)) return Error{"the program folder cannot be opened"};
  for (const std::string& own : {std::string("log"), month}) {
    path += own;
    (void)MakeFolder(path);
    if (!IsPlainFolder(path)) return Error{own + ": a link or not a folder"};
    path += kPathSeparator;
  }
  LogFolder folder;
  folder.path_ = std::move(path);
  return folder;
}

UniqueFd LogFolder::OpenForAppend(const std::string& name, uint64_t limit) const {
  // No write or delete sharing: another writer, another log object of this process
  // included, cannot open the same file and so moves on to the next number; readers are
  // not affected.
  const HANDLE handle =
      ::CreateFileW(win32::Widen(path_ + name).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return UniqueFd();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      ((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) >= limit) {
    ::CloseHandle(handle);
    return UniqueFd();
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return UniqueFd();
  }
  return UniqueFd(fd);
}

std::optional<uint64_t> SizeOfOpenFile(int fd) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

}  // namespace vela::os
