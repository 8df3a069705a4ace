// A small named block of memory that every process of the same user sees under the same
// name: a POSIX shared memory object (one per user: its name carries the user id, and an
// object of another user is refused), a named file mapping of the session on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vela::os {

class SharedMemory {
 public:
  // Opens the block `name` of `size` bytes, making it (filled with zeros) when it does not
  // exist yet. Not valid on failure.
  static SharedMemory Open(const std::string& name, size_t size);
  // The same for the system's own name of a block (SharedMemoryName); on POSIX systems
  // the object must still belong to the current user.
  static SharedMemory OpenSystemName(const std::string& systemName, size_t size);

  SharedMemory() = default;
  ~SharedMemory() { Close(); }
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  bool valid() const { return view_ != nullptr; }
  // True when this call made the block (no other process had it open or kept it).
  bool created() const { return created_; }
  void* data() const { return view_; }
  size_t size() const { return size_; }
  void Close();

 private:
  void* view_ = nullptr;
  size_t size_ = 0;
  bool created_ = false;
  intptr_t handle_ = -1;  // the descriptor (POSIX) or mapping HANDLE (Windows)
};

// The system's name of the block `name` for the current user: "/<name>-<uid>" on POSIX
// systems, "Local\<name>" on Windows.
std::string SharedMemoryName(const std::string& name);

}  // namespace vela::os
