// Decryption of an entry's data ahead of its reader, on several cores.
//
// The traditional cipher is serial inside a stretch of data, but where the keys at a data
// offset are known (a resume point, ZipSeek.h) the stretch from there to the next point
// can be decrypted on its own. A ReadAhead takes the stretches between the points of one
// entry and has them read and decrypted by a process-wide pool of worker threads, a few
// stretches ahead of the reader; the reader takes the decrypted bytes in order, waits for
// a stretch a worker is doing, and does a stretch that no worker has started yet itself.
// The CRC-32 checks stay with the reader (ArchiveEntryStream), which sees every byte in
// order, so a damaged stretch fails exactly as in a serial read.
//
// Memory: a ReadAhead holds at most kReadAheadStretches stretches of at most
// kMaxReadAheadStretch bytes each, and all of them together at most kReadAheadMemoryLimit
// bytes (a stretch that does not fit is left to the reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "content/ZipArchive.h"

namespace vela::zipreader {

inline constexpr size_t kMaxReadAheadStretch = size_t{8} << 20;
inline constexpr size_t kReadAheadMemoryLimit = size_t{64} << 20;
// Stretches one reader may have in work at once beyond the one it reads: the worker
// threads of the pool and one more, at most this many.
inline constexpr size_t kReadAheadStretches = 8;

// The worker threads of the pool: by default one per core the process may run on
// (AvailableCores), none on a single core; 0 switches read-ahead off (every read decrypts on the reader's thread).
// Takes effect for the ReadAheads made afterwards; the pool only grows.
void SetReadAheadThreads(unsigned threads);
unsigned ReadAheadThreads();
// The bytes all ReadAheads of the process hold for stretches ahead of their readers.
size_t ReadAheadMemory();

// One stretch of an entry's data: [start, end) as offsets in its data, and the keys before
// its first byte.
struct CipherStretch {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t keys[3] = {0, 0, 0};
};

class ReadAhead {
 public:
  // `stretches` follow each other without gaps; `dataOffset` is the archive offset of the
  // entry's data in `file`; `endKeys` are the keys at the end of the last stretch. The
  // descriptor must stay open while the ReadAhead lives.
  ReadAhead(const ArchiveFile& file, uint64_t dataOffset, std::vector<CipherStretch> stretches,
            const uint32_t endKeys[3]);
  ~ReadAhead();  // drops the stretches not started and waits for those in work
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The data offset up to which it serves, and the keys there.
  uint64_t end() const;
  const uint32_t* endKeys() const;

  // Copies the decrypted bytes [pos, pos + size) into `buffer`; pos never goes back and the
  // range ends at end() at most. A stretch whose bytes could not be read throws
  // ArchiveError("Stream read error"), as the serial read would.
  void Read(uint64_t pos, uint8_t* buffer, size_t size);

  struct Job;
  struct Group;

 private:
  void Schedule();
  const uint8_t* Take(size_t index);
  // Lets the job of a stretch go: not started, it is dropped; in work, it is waited for.
  void Drop(size_t index);

  ArchiveFile file_;
  uint64_t dataOffset_;
  std::vector<CipherStretch> stretches_;
  std::vector<std::shared_ptr<Job>> jobs_;  // per stretch, once scheduled
  std::shared_ptr<Group> group_;
  uint32_t endKeys_[3] = {0, 0, 0};
  size_t current_ = 0;    // the stretch being read
  size_t scheduled_ = 0;  // stretches before this one have a job (or were passed)
  size_t window_ = 1;
};

}  // namespace vela::zipreader
