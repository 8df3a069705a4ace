// File descriptors owned RAII-style, and whole-buffer reads and writes that go on after a
// short transfer or an interrupted call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/Result.h"

namespace vela {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes now and reports a failed close (a late write error on some file systems).
  bool close();

 private:
  int fd_;
};

// Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
bool ReadFullyAt(int fd, uint8_t* buffer, size_t size, off_t offset);
// Writes all `size` bytes at `offset`; false on an error (errno tells which).
bool WriteFullyAt(int fd, const uint8_t* buffer, size_t size, off_t offset);
// Writes all `size` bytes at the file position; false on an error (errno tells which).
bool WriteFully(int fd, const uint8_t* buffer, size_t size);

// Replaces the file at `path` as a whole: the data goes to a temporary file beside it, is
// flushed, and is renamed over the old file, so a crash or a full disk never leaves half a
// file. The new file gets the mode 0644. The error names the path and the cause.
Status ReplaceFileContents(const std::string& path, std::string_view data);

}  // namespace vela
