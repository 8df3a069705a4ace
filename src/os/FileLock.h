// An exclusive lock on an open file, held until the lock object goes (flock on POSIX
// systems, LockFileEx on Windows). Other processes that ask for it wait or are told no.
#pragma once

#include "os/Files.h"

namespace vela::os {

class FileLock {
 public:
  enum class Wait { Yes, No };
  // Locks `file` (which must stay open while the lock is held); nothing locked when the
  // lock is held elsewhere and `wait` is No, or on an error.
  static FileLock Acquire(const File& file, Wait wait);

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return handle_ != -1; }
  void Release();

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

}  // namespace vela::os
