/*
 * Opens files, moves data through their Windows handles, and answers questions about paths or
 * changes what is there. Paths come in as UTF-8 and are widened for the call. Transfers loop over
 * pieces of at most kMaxPiece until the whole size is done, so a false result can leave part of
 * the data moved. Only Open and CheckOwnFolder describe a failure in words.
 */
#include "os/Files.h"

#include <windows.h>

#include "os/win32/Wide.h"

namespace vela::os {
namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One call moves at most this much, so that a DWORD always holds the count.
constexpr size_t kMaxPiece = 1u << 30;

}  // namespace

Result<File> File::Open(const std::string& path, Mode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::Read:
      break;
    case Mode::ReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    // Fails when the path exists, while CreateAlways empties a file already there. Both give a
    // handle that can only write, so ReadAt fails on it.
    case Mode::CreateNew:
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
    case Mode::CreateAlways:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  // Others may read, write, rename and delete while the file is open, as on POSIX.
  const HANDLE handle =
      ::CreateFileW(win32::Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    const char* what = mode == Mode::Read || mode == Mode::ReadWrite ? "cannot open " : "cannot create ";
    return Error{what + path + ": " + win32::WindowsErrorText(error)};
  }
  return File(reinterpret_cast<intptr_t>(handle));
}

void File::Reset() {
  if (handle_ != kInvalid) ::CloseHandle(H(handle_));
  handle_ = kInvalid;
}

// Unlike Reset, this reports whether the close worked. The handle is forgotten first, so a failed
// close is not tried again and closing twice gives true.
bool File::Close() {
  const intptr_t handle = handle_;
  handle_ = kInvalid;
  return handle == kInvalid || ::CloseHandle(H(handle)) != 0;
}

// Reads exactly size bytes or returns false, also when the file ends early; the buffer may then be
// partly filled. The offset is split into halves: 0x100000010 becomes Offset 0x10 and OffsetHigh
// 1.
bool File::ReadAt(uint8_t* buffer, size_t size, uint64_t offset) const {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!::ReadFile(H(handle_), buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &n, &at) || n == 0) return false;
    buffer += n;
    size -= n;
    offset += n;
  }
  return true;
}

bool File::WriteAt(const uint8_t* buffer, size_t size, uint64_t offset) const {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!::WriteFile(H(handle_), buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &n, &at)) return false;
    buffer += n;
    size -= n;
    offset += n;
  }
  return true;
}

// Continues at the handle's own position. Handles from Open are synchronous, so ReadAt and WriteAt
// move that position too, and mixing them with Write changes where it lands.
bool File::Write(const uint8_t* buffer, size_t size) const {
  while (size > 0) {
    DWORD n = 0;
    if (!::WriteFile(H(handle_), buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &n, nullptr)) return false;
    buffer += n;
    size -= n;
  }
  return true;
}

std::optional<uint64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(H(handle_), &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
  // The failure value has every bit set, the directory bit included, so it must be ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MakeFolder(const std::string& path) {
  // A folder already there counts as success. Only the last level is made: a missing parent gives
  // false.
  return ::CreateDirectoryW(win32::Widen(path).c_str(), nullptr) != 0 || IsFolder(path);
}

// The attributes are those of a link itself, not of its target, so a junction that passes IsFolder
// is refused here.
Status CheckOwnFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return Error{path + ": a link or not a folder"};
  return Status::Ok();
}

bool RemoveFile(const std::string& path) {
  if (::DeleteFileW(win32::Widen(path).c_str())) return true;
  const DWORD error = ::GetLastError();
  // A file that is already gone counts as removed.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsReadOnlyFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Deletes a file already at the path before probing, so the path must be one nobody needs. A
// missing parent folder gives Failed, not Refused.
ProbeOutcome ProbeCreateFile(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  ::DeleteFileW(wide.c_str());
  // FILE_FLAG_DELETE_ON_CLOSE: the file goes with its handle, even if the program ends
  // right here.
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? ProbeOutcome::Refused : ProbeOutcome::Failed;
  }
  ::CloseHandle(handle);
  ::DeleteFileW(wide.c_str());
  return ProbeOutcome::Created;
}

bool RenameOver(const std::string& from, const std::string& to) {
  // Copying is not allowed for, so a move to another volume fails.
  return ::MoveFileExW(win32::Widen(from).c_str(), win32::Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace vela::os
