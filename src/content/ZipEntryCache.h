// A cache of the decoded bytes of small archive entries, so that a request for an entry
// read before is answered without decrypting, inflating and checking it again.
//
// An entry is held for one archive file: its identity (device, inode, size, modification
// time, as the directory index checks it against the fstat of the file each request just
// opened) and the entry's place in it, read with one password. A request for another
// archive file (a replaced or rewritten one) finds nothing and, when it puts an entry,
// drops everything held for the old file. Only entries that were read and checked whole
// are put in; a read that fails is not kept, so a damaged entry fails the same way every
// time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "content/ZipIndex.h"

namespace vela {

class DecodedEntryCache {
 public:
  // Entries of more bytes are not kept.
  static constexpr size_t kDefaultEntryLimit = size_t{64} << 10;
  // What all kept entries may hold together (their bytes and a fixed share for the
  // bookkeeping of each); the least recently used ones go first (by second chance: an
  // entry found since eviction last passed it is kept once more). The bound follows the
  // archive: it grows to what all of the archive's entries that may be kept need (so an
  // app whose small files fit is answered from memory alone), never below the memory limit
  // and never above the growth limit.
  static constexpr size_t kDefaultMemoryLimit = size_t{16} << 20;
  static constexpr size_t kDefaultGrowthLimit = size_t{128} << 20;
  static constexpr size_t kPerEntryOverhead = 128;

  DecodedEntryCache() : DecodedEntryCache(kDefaultEntryLimit, kDefaultMemoryLimit, kDefaultGrowthLimit) {}
  // A cache of a fixed bound (`growthLimit` 0: the memory limit).
  DecodedEntryCache(size_t entryLimit, size_t memoryLimit, size_t growthLimit = 0)
      : entryLimit_(entryLimit),
        memoryFloor_(memoryLimit),
        memoryCeiling_(std::max(memoryLimit, growthLimit)),
        memoryLimit_(memoryLimit) {}

  // True when the entry at `entryKey` (its local header offset) of the archive `archive`,
  // read with `password`, is held: then `out` receives its bytes (left untouched for an
  // empty entry, like a read).
  bool Find(const ArchiveFileIdentity& archive, uint64_t entryKey, std::string_view password,
            std::vector<uint8_t>& out);

  // Keeps a copy of the bytes of an entry read and checked whole; more than entryLimit()
  // bytes are not kept. `archiveWants`: what keeping every entry of the archive that may
  // be kept would take (ArchiveIndex::CacheableMemory); the bound follows it.
  void Put(const ArchiveFileIdentity& archive, uint64_t entryKey, std::string_view password,
           const std::vector<uint8_t>& bytes, size_t archiveWants = 0);

  // The bound that holds now.
  size_t memoryLimit() const;
  size_t entryLimit() const { return entryLimit_; }
  size_t memory() const;
  size_t count() const;

 private:
  struct Slot {
    uint64_t key;
    std::vector<uint8_t> bytes;
    bool used = false;  // found since it was put or last passed over by eviction
  };
  static size_t Cost(const Slot& s) { return s.bytes.size() + kPerEntryOverhead; }

  const size_t entryLimit_;
  const size_t memoryFloor_;
  const size_t memoryCeiling_;
  size_t memoryLimit_;  // under mutex_
  mutable std::mutex mutex_;
  ArchiveFileIdentity archive_;
  std::string password_;
  size_t used_ = 0;
  std::list<Slot> lru_;  // most recently put (or given a second chance) first
  std::unordered_map<uint64_t, std::list<Slot>::iterator> slots_;
};

}  // namespace vela
