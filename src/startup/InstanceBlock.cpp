#include "startup/InstanceBlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vela {

namespace {
constexpr size_t kBlockSize = sizeof(uint64_t);
}

std::string InstanceBlockObjectName(std::string_view name, uid_t uid) {
  std::string result = "/";
  result += name.empty() ? std::string_view(kInstanceBlockFallbackName) : name;
  result += "-";
  result += std::to_string(uid);
  return result;
}

InstanceBlock InstanceBlock::Open(std::string_view name) { return Open(name, getuid()); }

InstanceBlock InstanceBlock::Open(std::string_view name, uid_t uid) {
  InstanceBlock block;
  const std::string objectName = InstanceBlockObjectName(name, uid);
  // Only this user may read or write the block: it decides which window gets activated.
  UniqueFd fd(shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0));
  bool created = false;
  if (!fd.valid() && errno == ENOENT) {
    fd = UniqueFd(shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd.valid() && errno == EEXIST)
      fd = UniqueFd(shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0));
    else
      created = fd.valid();
  }
  if (!fd.valid()) return block;

  struct stat st {};
  // An object of another user under our name is not ours to trust.
  if (fstat(fd.get(), &st) != 0 || st.st_uid != uid) return block;
  // A new object has size 0; grow it to the block size. Growing never clears existing data.
  if (st.st_size < static_cast<off_t>(kBlockSize) && ftruncate(fd.get(), kBlockSize) != 0) return block;
  void* view = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (view == MAP_FAILED) return block;
  block.fd_ = std::move(fd);
  block.view_ = static_cast<volatile uint64_t*>(view);
  if (created) *block.view_ = 0;
  return block;
}

InstanceBlock::~InstanceBlock() { Close(); }

InstanceBlock::InstanceBlock(InstanceBlock&& other) noexcept
    : fd_(std::move(other.fd_)), view_(std::exchange(other.view_, nullptr)) {}

InstanceBlock& InstanceBlock::operator=(InstanceBlock&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::move(other.fd_);
    view_ = std::exchange(other.view_, nullptr);
  }
  return *this;
}

uint64_t InstanceBlock::StoredHandle() const { return view_ ? *view_ : 0; }

bool InstanceBlock::ActivatePreviousInstance(uint64_t ownHandle, const InstancePeer& peer) {
  if (!view_) return false;
  const uint64_t stored = *view_;
  if (stored == 0 || stored == ownHandle || !peer.isLive || !peer.isLive(stored)) {
    *view_ = ownHandle;
    return false;
  }
  if (peer.restore) peer.restore(stored);
  return true;
}

void InstanceBlock::Close() {
  if (view_) {
    munmap(const_cast<uint64_t*>(view_), kBlockSize);
    view_ = nullptr;
  }
  fd_.reset();
}

}  // namespace vela
