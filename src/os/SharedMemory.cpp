// Moving a shared memory block is the same on every system; opening and closing one are the
// system's own (os/posix, os/win32).
#include "os/SharedMemory.h"

#include <utility>

namespace vela::os {

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : view_(std::exchange(other.view_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      created_(other.created_),
      handle_(std::exchange(other.handle_, -1)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    Close();
    view_ = std::exchange(other.view_, nullptr);
    size_ = std::exchange(other.size_, 0);
    created_ = other.created_;
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace vela::os
