/*
 * Lets a starting process find an instance that is already running, through one 64-bit handle in
 * shared memory. Open maps the object, or returns an empty block when that fails.
 * ActivatePreviousInstance then reads the slot and either hands over to the registered instance or
 * writes its own handle. Since view_ points into the mapping of memory_, both are moved and
 * cleared together.
 */
#include "startup/InstanceBlock.h"

#include <utility>

namespace vela {

namespace {
constexpr size_t kBlockSize = sizeof(uint64_t);
}

std::string InstanceBlockObjectName(std::string_view name, uint32_t uid) {
  std::string result = "/";
  result += name.empty() ? std::string_view(kInstanceBlockFallbackName) : name;
  result += "-";
  result += std::to_string(uid);
  return result;
}

InstanceBlock::InstanceBlock(os::SharedMemory memory)
    : memory_(std::move(memory)), view_(static_cast<volatile uint64_t*>(memory_.data())) {}

InstanceBlock InstanceBlock::Open(std::string_view name) {
  os::SharedMemory memory = os::SharedMemory::Open(
      std::string(name.empty() ? std::string_view(kInstanceBlockFallbackName) : name), kBlockSize);
  if (!memory.valid()) return InstanceBlock();
  return InstanceBlock(std::move(memory));
}

InstanceBlock InstanceBlock::Open(std::string_view name, uint32_t uid) {
  // Only this user may read or write the block: it decides which window gets activated.
  os::SharedMemory memory = os::SharedMemory::OpenSystemName(InstanceBlockObjectName(name, uid), kBlockSize);
  if (!memory.valid()) return InstanceBlock();
  return InstanceBlock(std::move(memory));
}

InstanceBlock::~InstanceBlock() { Close(); }

// The exchange leaves the source with a null view, so it reports itself closed and cannot reach
// the mapping it gave away.
InstanceBlock::InstanceBlock(InstanceBlock&& other) noexcept
    : memory_(std::move(other.memory_)), view_(std::exchange(other.view_, nullptr)) {}

InstanceBlock& InstanceBlock::operator=(InstanceBlock&& other) noexcept {
  if (this != &other) {
    Close();
    memory_ = std::move(other.memory_);
    view_ = std::exchange(other.view_, nullptr);
  }
  return *this;
}

uint64_t InstanceBlock::StoredHandle() const { return view_ ? *view_ : 0; }

bool InstanceBlock::ActivatePreviousInstance(uint64_t ownHandle, const InstancePeer& peer) {
  if (!view_) return false;
  // Read once, so the liveness check and restore use the same handle even if another process
  // changes the slot meanwhile.
  const uint64_t stored = *view_;
  if (stored == 0 || stored == ownHandle || !peer.isLive || !peer.isLive(stored)) {
    *view_ = ownHandle;
    return false;
  }
  if (peer.restore) peer.restore(stored);
  return true;
}

void InstanceBlock::Close() {
  view_ = nullptr;
  memory_.Close();
}

}  // namespace vela
