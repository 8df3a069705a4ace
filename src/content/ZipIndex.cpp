#include "content/ZipIndex.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "content/ZipDirectory.h"
#include "content/ZipEntryCache.h"
#include "content/ZipEntryData.h"
#include "content/ZipEntryStream.h"
#include "content/ZipSeek.h"

namespace vela {

using namespace zipreader;

ArchiveFileIdentity ArchiveFileIdentity::Of(const struct stat& st) {
  ArchiveFileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtimeSeconds = st.st_mtim.tv_sec;
  id.mtimeNanoseconds = st.st_mtim.tv_nsec;
  return id;
}

struct ArchiveIndex::Impl {
  ArchiveFileIdentity identity;
  uint64_t base = 0;  // where the archive lies in that file
  uint64_t size = 0;
  std::optional<Directory> directory;             // holds the names the entries point into
  std::vector<CentralEntry> entries;              // the records before the first damaged one, in order
  std::unordered_map<std::string, size_t> first;  // lookup key -> first entry with it
  std::string directoryError;                     // the directory could not be read: every lookup fails so
  std::string walkError;                          // a damaged record: lookups that reach it fail so
  mutable std::mutex cacheableMutex;
  mutable size_t cacheableFor = SIZE_MAX;  // the entry limit `cacheable` was summed for
  mutable size_t cacheable = 0;
  // An entry that a lookup never reaches (an earlier one has the same name but for case).
  bool IsShadowed(const CentralEntry& entry) const {
    const auto it = first.find(LookupKey(entry.rawName, entry.flags));
    return it == first.end() || &entries[it->second] != &entry;
  }
  // The resume points of this archive's entries, shared with the streams that record them.
  std::shared_ptr<SeekPointStore> seekPoints = std::make_shared<SeekPointStore>();

  const CentralEntry& Find(std::string_view name) const {
    // The order of the scan's errors: an empty name, the directory, then the records.
    if (name.empty()) Fail(kNotFound);
    if (!directoryError.empty()) throw ArchiveError(directoryError);
    const auto it = first.find(FoldAscii(name));
    if (it != first.end()) return entries[it->second];
    if (!walkError.empty()) throw ArchiveError(walkError);
    Fail(kNotFound);
  }

  uint64_t fileSize() const { return size; }
  ArchiveFile In(int fd) const { return ArchiveFile(fd, base, size); }

  std::unique_ptr<ArchiveEntryStream> Open(UniqueFd& file, const CentralEntry& entry, std::string_view password) const {
    const uint64_t key = entry.localHeaderOffset;
    std::shared_ptr<const SeekTable> table = seekPoints->Find(key);
    if (!table) {
      // The packer's table, once per entry; the data length after the encryption header.
      const bool encrypted = (entry.flags & 1) != 0;
      const uint64_t header = encrypted ? 12 : 0;
      const uint64_t data = entry.compressedSize >= header ? entry.compressedSize - header : 0;
      if (std::shared_ptr<SeekTable> packed =
              ParseSeekTableExtra(entry.extra, entry.extraLength, password, encrypted, data, entry.uncompressedSize)) {
        seekPoints->Put(key, packed);
        table = std::move(packed);
      }
    }
    return std::make_unique<ArchiveEntryStream>(file, base, fileSize(), entry, password, std::move(table), seekPoints,
                                                key);
  }
};

ArchiveIndex::ArchiveIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArchiveIndex::~ArchiveIndex() = default;

std::shared_ptr<const ArchiveIndex> ArchiveIndex::Build(const ArchiveFile& file, const ArchiveFileIdentity& identity) {
  auto impl = std::make_unique<Impl>();
  impl->identity = identity;
  impl->base = file.base;
  const uint64_t fileSize = identity.size > 0 ? static_cast<uint64_t>(identity.size) : 0;
  impl->size = file.size != ArchiveFile::kRestOfFile ? file.size : fileSize > file.base ? fileSize - file.base : 0;
  try {
    impl->directory.emplace(impl->In(file.fd), impl->fileSize());
  } catch (const ArchiveError& e) {
    impl->directoryError = e.what();
  }
  if (impl->directory) {
    try {
      impl->directory->Walk([&](const CentralRecord& record) {
        impl->first.try_emplace(LookupKey(record.rawName(), record.flags()), impl->entries.size());
        impl->entries.push_back(record.Decode());
        return false;
      });
    } catch (const ArchiveError& e) {
      impl->walkError = e.what();
    }
  }
  return std::shared_ptr<const ArchiveIndex>(new ArchiveIndex(std::move(impl)));
}

const ArchiveFileIdentity& ArchiveIndex::identity() const { return impl_->identity; }
uint64_t ArchiveIndex::base() const { return impl_->base; }
uint64_t ArchiveIndex::size() const { return impl_->size; }

void ArchiveIndex::Read(int fd, std::string_view name, std::string_view password, std::vector<uint8_t>& out) const {
  ReadEntry(impl_->In(fd), impl_->fileSize(), impl_->Find(name), password, out);
}

std::unique_ptr<ArchiveEntryStream> ArchiveIndex::ReadOrOpen(UniqueFd& file, std::string_view name,
                                                             std::string_view password, uint64_t streamAbove,
                                                             std::vector<uint8_t>& out,
                                                             DecodedEntryCache* cache) const {
  const CentralEntry& entry = impl_->Find(name);
  const uint64_t key = entry.localHeaderOffset;
  if (cache && cache->Find(impl_->identity, key, password, out)) return nullptr;
  // The directory record's size only picks which way is tried first: the read checks the
  // local header's size (the one it would allocate for) and leaves a larger entry to the stream.
  if (entry.uncompressedSize <= streamAbove) {
    std::vector<uint8_t> bytes;
    if (ReadEntry(impl_->In(file.get()), impl_->fileSize(), entry, password, bytes, streamAbove)) {
      if (cache) cache->Put(impl_->identity, key, password, bytes, CacheableMemory(cache->entryLimit()));
      if (!bytes.empty()) out.swap(bytes);
      return nullptr;
    }
  }
  return impl_->Open(file, entry, password);
}

bool ArchiveIndex::ReadFromCache(std::string_view name, std::string_view password, DecodedEntryCache& cache,
                                 std::vector<uint8_t>& out) const {
  try {
    return cache.Find(impl_->identity, impl_->Find(name).localHeaderOffset, password, out);
  } catch (const ArchiveError&) {
    return false;
  }
}

std::unique_ptr<ArchiveEntryStream> ArchiveIndex::OpenStream(UniqueFd& file, std::string_view name,
                                                             std::string_view password) const {
  return impl_->Open(file, impl_->Find(name), password);
}

size_t ArchiveIndex::CacheableMemory(size_t entryLimit) const {
  // Summed once per limit: every request that puts an entry asks.
  std::lock_guard lock(impl_->cacheableMutex);
  if (impl_->cacheableFor != entryLimit) {
    size_t total = 0;
    for (const CentralEntry& entry : impl_->entries)
      if (entry.uncompressedSize <= entryLimit && !impl_->IsShadowed(entry))
        total += static_cast<size_t>(entry.uncompressedSize) + DecodedEntryCache::kPerEntryOverhead;
    impl_->cacheable = total;
    impl_->cacheableFor = entryLimit;
  }
  return impl_->cacheable;
}

size_t ArchiveIndex::seekPointMemory() const { return impl_->seekPoints->memory(); }

std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::Peek(const struct stat& st) {
  const ArchiveFileIdentity identity = ArchiveFileIdentity::Of(st);
  std::lock_guard lock(mutex_);
  if (current_ && current_->identity() == identity) return current_;
  return nullptr;
}

std::shared_ptr<const ArchiveIndex> ArchiveIndexCache::For(const ArchiveFile& file, const struct stat& st) {
  const ArchiveFileIdentity identity = ArchiveFileIdentity::Of(st);
  {
    std::lock_guard lock(mutex_);
    if (current_ && current_->identity() == identity) return current_;
  }
  // Built outside the lock: requests for the file already indexed are not held up by it.
  std::shared_ptr<const ArchiveIndex> index = ArchiveIndex::Build(file, identity);
  std::lock_guard lock(mutex_);
  current_ = index;
  return index;
}

}  // namespace vela
