/*
 * Takes an exclusive lock on a whole open file and gives it up again; an empty lock object stands
 * for an invalid file or a failed attempt.
 */
#include "os/FileLock.h"

#include <windows.h>

namespace vela::os {

FileLock FileLock::Acquire(const File& file, Wait wait) {
  if (!file.valid()) return {};
  OVERLAPPED whole{};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
  // Without this flag LockFileEx waits until the present holder lets go.
  if (wait == Wait::No) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  // The whole file, however long it grows: every byte from 0.
  if (!::LockFileEx(reinterpret_cast<HANDLE>(file.native()), flags, 0, MAXDWORD, MAXDWORD, &whole)) return {};
  return FileLock(file.native());
}

void FileLock::Release() {
  if (handle_ != -1) {
    OVERLAPPED whole{};
    ::UnlockFileEx(reinterpret_cast<HANDLE>(handle_), 0, MAXDWORD, MAXDWORD, &whole);
  }
  handle_ = -1;
}

}  // namespace vela::os
