// The descriptor helpers of support/FileIo.h on Windows: the descriptors are the C
// run-time's (binary mode), positional reads and writes go to their file's HANDLE with an
// offset, so they neither move nor race with the descriptor's own position.
#include "support/FileIo.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

namespace vela {
namespace {

constexpr size_t kMaxPiece = 1u << 30;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

bool UniqueFd::close() {
  int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::_close(fd) == 0;
}

bool ReadFullyAt(int fd, uint8_t* buffer, size_t size, off_t offset) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE || offset < 0) return false;
  auto at = static_cast<uint64_t>(offset);
  while (size > 0) {
    OVERLAPPED position = At(at);
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &n, &position) || n == 0)
      return false;
    buffer += n;
    size -= n;
    at += n;
  }
  return true;
}

bool WriteFullyAt(int fd, const uint8_t* buffer, size_t size, off_t offset) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE || offset < 0) {
    errno = EBADF;
    return false;
  }
  auto at = static_cast<uint64_t>(offset);
  while (size > 0) {
    OVERLAPPED position = At(at);
    DWORD n = 0;
    if (!::WriteFile(handle, buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &n, &position)) {
      errno = EIO;
      return false;
    }
    buffer += n;
    size -= n;
    at += n;
  }
  return true;
}

bool WriteFully(int fd, const uint8_t* buffer, size_t size) {
  while (size > 0) {
    const int n = ::_write(fd, buffer, static_cast<unsigned>(std::min(size, kMaxPiece)));
    if (n < 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vela
