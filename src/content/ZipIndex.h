// An index of the content archive's central directory, so that a request finds its entry
// without reading and walking the whole directory again.
//
// The index answers for one file only: the device, inode, size and modification time of the
// file it was built from. Each request still opens the archive anew and checks the index
// against the fstat of the descriptor it just opened; a replaced or rewritten archive gets a
// new index. Everything after the lookup (local header, decryption, inflation, CRC-32) is
// done for every request as before, unless the caller passes a DecodedEntryCache
// (ZipEntryCache.h), which holds small entries of this same file already checked; lookups
// give the same entry and the same errors as walking the directory: the first entry in
// directory order whose name equals the asked-for one ignoring the case of A-Z. The index
// also holds the resume points of the file's large entries (ZipSeek.h), so that they go
// with it when the archive is replaced.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "content/ZipArchive.h"
#include "support/FileIo.h"

namespace vela {

class ArchiveEntryStream;
class DecodedEntryCache;

// Which file an index belongs to.
struct ArchiveFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t mtimeSeconds = 0;
  int64_t mtimeNanoseconds = 0;

  static ArchiveFileIdentity Of(const struct stat& st);
  bool operator==(const ArchiveFileIdentity&) const = default;
};

class ArchiveIndex {
 public:
  // Indexes the archive in `file`, whose fstat gave `identity` (an archive inside a larger
  // file, the payload of a packaged program, has its place there in `file`; every later
  // read is made at that same place of the file opened anew). An archive error found
  // while indexing is kept and raised by the lookups that would have met it.
  static std::shared_ptr<const ArchiveIndex> Build(const ArchiveFile& file, const ArchiveFileIdentity& identity);
  ~ArchiveIndex();
  ArchiveIndex(const ArchiveIndex&) = delete;
  ArchiveIndex& operator=(const ArchiveIndex&) = delete;

  const ArchiveFileIdentity& identity() const;
  // Where the archive lies in that file.
  uint64_t base() const;
  uint64_t size() const;

  // ReadArchiveEntry of the archive in the file open at `fd` (the indexed file).
  void Read(int fd, std::string_view name, std::string_view password, std::vector<uint8_t>& out) const;

  // The same, except that an entry that holds more than `streamAbove` bytes (by its
  // directory record or by its local header) is not read here: its stream is returned instead and takes `file` (which
  // stays with the caller when opening the stream fails).
  // Otherwise the result is null and `out` is filled as by Read.
  // With a `cache`, an entry the cache holds for this archive is copied from it, and one
  // read whole that is small enough for the cache is kept there; failures are never kept.
  std::unique_ptr<ArchiveEntryStream> ReadOrOpen(UniqueFd& file, std::string_view name, std::string_view password,
                                                 uint64_t streamAbove, std::vector<uint8_t>& out,
                                                 DecodedEntryCache* cache = nullptr) const;

  // True when `cache` holds entry `name` of this archive (read with `password`): then `out`
  // receives its bytes (untouched for an empty entry). Needs no open file, so a caller that
  // checked the archive's identity with a stat of its path can answer from the cache
  // without opening it. False for anything else, errors included (a name that is not in
  // the archive, a damaged directory): the caller then opens the file and reads as usual,
  // which raises them.
  bool ReadFromCache(std::string_view name, std::string_view password, DecodedEntryCache& cache,
                     std::vector<uint8_t>& out) const;

  // The stream of entry `name` of any size, for reading a range of it (ArchiveEntryStream::
  // Seek) or the whole entry; it takes `file` (which stays with the caller when opening
  // fails, as ArchiveError). The stream resumes at the resume points known for the entry:
  // those the packer wrote into the archive, else those recorded by earlier reads of the
  // whole entry through this index, and records new ones while it reads to the end.
  std::unique_ptr<ArchiveEntryStream> OpenStream(UniqueFd& file, std::string_view name,
                                                 std::string_view password) const;

  // What a DecodedEntryCache needs to keep every entry of this archive of at most
  // `entryLimit` bytes (by the central directory's sizes, with the cache's share per entry).
  size_t CacheableMemory(size_t entryLimit) const;

  // The memory the resume points recorded for this archive take (bounded by
  // zipreader::kSeekPointMemoryLimit).
  size_t seekPointMemory() const;

 private:
  struct Impl;
  explicit ArchiveIndex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The index of one archive path, shared by the threads that serve it.
class ArchiveIndexCache {
 public:
  // The index of the archive in `file`, whose fstat gave `st`: the one held when it was
  // built from that same file, else a new one, which is then held for the next request.
  std::shared_ptr<const ArchiveIndex> For(const ArchiveFile& file, const struct stat& st);

  // The index held for the file whose stat (of its path, or fstat) gave `st`, or null when
  // none is held for that file; never builds one.
  std::shared_ptr<const ArchiveIndex> Peek(const struct stat& st);

 private:
  std::mutex mutex_;
  std::shared_ptr<const ArchiveIndex> current_;
};

}  // namespace vela
