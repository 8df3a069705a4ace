#include "content/ZipEntryCache.h"

#include <iterator>

namespace vela {

bool DecodedEntryCache::Find(const ArchiveFileIdentity& archive, uint64_t entryKey, std::string_view password,
                             std::vector<uint8_t>& out) {
  std::lock_guard lock(mutex_);
  if (!(archive == archive_) || password != password_) return false;
  const auto it = slots_.find(entryKey);
  if (it == slots_.end()) return false;
  // Marked, not moved: a hit touches only its own slot (with tens of thousands of entries
  // every other memory access is a cache miss); eviction gives marked entries a second chance.
  it->second->used = true;
  if (!it->second->bytes.empty()) out = it->second->bytes;
  return true;
}

void DecodedEntryCache::Put(const ArchiveFileIdentity& archive, uint64_t entryKey, std::string_view password,
                            const std::vector<uint8_t>& bytes, size_t archiveWants) {
  if (bytes.size() > entryLimit_ || bytes.size() + kPerEntryOverhead > memoryCeiling_) return;
  Slot slot{entryKey, bytes};
  std::lock_guard lock(mutex_);
  memoryLimit_ = std::clamp(archiveWants, memoryFloor_, memoryCeiling_);
  if (bytes.size() + kPerEntryOverhead > memoryLimit_) return;
  if (!(archive == archive_) || password != password_) {
    // Another archive file (or password) now: what was kept belongs to the old one.
    lru_.clear();
    slots_.clear();
    used_ = 0;
    archive_ = archive;
    password_ = std::string(password);
  }
  if (const auto it = slots_.find(entryKey); it != slots_.end()) {
    used_ -= Cost(*it->second);
    lru_.erase(it->second);
    slots_.erase(it);
  }
  const size_t cost = Cost(slot);
  while (!lru_.empty() && used_ + cost > memoryLimit_) {
    if (lru_.back().used) {
      lru_.back().used = false;
      lru_.splice(lru_.begin(), lru_, std::prev(lru_.end()));
      continue;
    }
    used_ -= Cost(lru_.back());
    slots_.erase(lru_.back().key);
    lru_.pop_back();
  }
  lru_.push_front(std::move(slot));
  slots_[entryKey] = lru_.begin();
  used_ += cost;
}

size_t DecodedEntryCache::memoryLimit() const {
  std::lock_guard lock(mutex_);
  return memoryLimit_;
}

size_t DecodedEntryCache::memory() const {
  std::lock_guard lock(mutex_);
  return used_;
}

size_t DecodedEntryCache::count() const {
  std::lock_guard lock(mutex_);
  return lru_.size();
}

}  // namespace vela
