// Resume points inside archive entries: where reading an entry can start again without
// decrypting and inflating every byte before it.
//
// A point holds the decryption keys at one offset of the entry's data, the running CRC-32
// of the bytes before it and, for a deflated entry, what the inflater needs to go on there
// (the bit position inside the byte and the last 32 KiB of output, or nothing when the
// compressed stream was flushed to a byte boundary with a fresh dictionary there).
//
// Points come from two places: archives that vela-pack writes carry a table of them in a
// private extra field of each large entry's central record (encrypted under the archive
// password); for other archives a stream records them while it reads an entry to its end,
// and they are kept once the entry's CRC-32 proved that read right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vela::zipreader {

// The extra-field id of the table vela-pack writes into an entry's central record.
inline constexpr uint16_t kSeekTableExtraId = 0x6B63;
// vela-pack makes a point every this many bytes of uncompressed input.
inline constexpr uint64_t kPackedSeekInterval = uint64_t{1} << 20;
// A stream that records points makes one every this many compressed bytes of a stored
// entry; in a deflated entry at the first block boundary after this many compressed bytes
// or this many uncompressed bytes, whichever comes first.
inline constexpr uint64_t kStoredRecordInterval = uint64_t{1} << 20;
inline constexpr uint64_t kDeflatedRecordInterval = uint64_t{2} << 20;
inline constexpr uint64_t kDeflatedRecordOutput = uint64_t{4} << 20;
// What the points recorded for one archive may hold in memory at most (the windows of
// deflated entries make up most of it); beyond it the least recently used entries' points
// are dropped, and an entry whose points alone exceed it keeps every second one.
inline constexpr size_t kSeekPointMemoryLimit = size_t{32} << 20;

struct SeekPoint {
  uint64_t cipherPos = 0;  // offset in the entry's data (after the encryption header) where `keys` hold
  uint32_t keys[3] = {0, 0, 0};
  uint64_t inPos = 0;           // first compressed byte the inflater takes (>= cipherPos)
  uint8_t bits = 0;             // deflated: the point starts this many bits before the end of byte inPos
  uint64_t outPos = 0;          // uncompressed offset of the point
  uint32_t crc = 0;             // CRC-32 of the uncompressed bytes [0, outPos)
  std::vector<uint8_t> window;  // deflated: output before outPos (at most 32 KiB); empty: fresh inflater

  size_t memory() const { return sizeof(SeekPoint) + window.capacity(); }
};

// The points of one entry beyond its start, in increasing order.
struct SeekTable {
  std::vector<SeekPoint> points;
  bool complete = false;  // written by the packer: nothing to record beyond them
  size_t memory() const;
};

// The points of the entries of one archive file, bounded by kSeekPointMemoryLimit (or the
// limit given), the least recently used entry dropped first. Safe to use from several threads.
class SeekPointStore {
 public:
  explicit SeekPointStore(size_t limit = kSeekPointMemoryLimit) : limit_(limit) {}

  // The table of the entry whose local header lies at `entryKey`, or null.
  std::shared_ptr<const SeekTable> Find(uint64_t entryKey);

  // Keeps `table` for the entry (replacing what was held); thins it to fit the limit.
  void Put(uint64_t entryKey, std::shared_ptr<SeekTable> table);

  size_t memory() const;

 private:
  struct Slot {
    uint64_t key;
    std::shared_ptr<const SeekTable> table;
    size_t memory;
  };
  mutable std::mutex mutex_;
  size_t limit_;
  size_t used_ = 0;
  std::list<Slot> lru_;  // most recently used first
  std::unordered_map<uint64_t, std::list<Slot>::iterator> slots_;
};

// The packer's table in an entry's central extra field, or null when there is none or it
// does not hold together (then the entry is read as one of another tool's). `compressed`
// and `size` are the entry's data length (after the encryption header) and its size.
std::shared_ptr<SeekTable> ParseSeekTableExtra(const uint8_t* extra, size_t extraLength, std::string_view password,
                                               bool encrypted, uint64_t compressed, uint64_t size);

// The packer's side: the extra field (id, length and data) that carries `points` (each
// with cipherPos == inPos, no bits, no window), encrypted with `password` when it is not
// empty; `randomHeader` are the 12 bytes the encrypted field begins with.
std::vector<uint8_t> EncodeSeekTableExtra(const std::vector<SeekPoint>& points, std::string_view password,
                                          const uint8_t randomHeader[12]);

// The largest number of points one extra field can carry (it must leave room for the
// Zip64 field in the same record).
inline constexpr size_t kMaxPackedSeekPoints = 2000;

}  // namespace vela::zipreader
