#include "os/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vela::os {

std::string SharedMemoryName(const std::string& name) { return "/" + name + "-" + std::to_string(::getuid()); }

SharedMemory SharedMemory::Open(const std::string& name, size_t size) {
  return OpenSystemName(SharedMemoryName(name), size);
}

SharedMemory SharedMemory::OpenSystemName(const std::string& objectName, size_t size) {
  SharedMemory block;
  // Only this user may read or write the block.
  int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
  bool created = false;
  if (fd < 0 && errno == ENOENT) {
    fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno == EEXIST)
      fd = ::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
    else
      created = fd >= 0;
  }
  if (fd < 0) return block;
  struct stat st {};
  // An object of another user under our name is not ours to trust; a new one has size 0
  // and grows to the block's size (growing never clears what is there).
  void* view = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() &&
      (st.st_size >= static_cast<off_t>(size) || ::ftruncate(fd, static_cast<off_t>(size)) == 0))
    view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    ::close(fd);
    return block;
  }
  block.handle_ = fd;
  block.view_ = view;
  block.size_ = size;
  block.created_ = created;
  if (created) std::memset(view, 0, size);
  return block;
}

void SharedMemory::Close() {
  if (view_) ::munmap(view_, size_);
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  view_ = nullptr;
  size_ = 0;
  handle_ = -1;
}

}  // namespace vela::os
