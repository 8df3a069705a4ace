#include "content/ZipDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/FileIo.h"

namespace vela::zipreader {

// Reads exactly `size` bytes at `offset` of the archive; false at its end or on a read error.
bool ReadAt(const ArchiveFile& file, uint8_t* buffer, size_t size, uint64_t offset) {
  // Offsets come from the archive: one beyond its end, or beyond what the file offset type
  // can hold, is damage. An archive inside a larger file never reads past its own end.
  if (file.size != ArchiveFile::kRestOfFile && (offset > file.size || size > file.size - offset)) return false;
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (file.base > kMaxOffset || offset > kMaxOffset - file.base || size > kMaxOffset - file.base - offset) return false;
  return ReadFullyAt(file.fd, buffer, size, static_cast<off_t>(file.base + offset));
}

void ReadOrFail(const ArchiveFile& file, uint8_t* buffer, size_t size, uint64_t offset) {
  if (!ReadAt(file, buffer, size, offset)) Fail(kStreamRead);
}

bool FileSize(const ArchiveFile& file, uint64_t& size) {
  if (file.size != ArchiveFile::kRestOfFile) {
    size = file.size;
    return true;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) < file.base) return false;
  size = static_cast<uint64_t>(st.st_size) - file.base;
  return true;
}

// Reads the whole search window (the record with the longest comment) in one go and scans
// it backwards for the record's signature; the last occurrence wins. For most archives the
// central directory lies in that window too, so one read brings both.
bool FindEocd(const ArchiveFile& file, uint64_t fileSize, Tail& tail) {
  if (fileSize < static_cast<uint64_t>(kEocdSize)) return false;
  const size_t len = static_cast<size_t>(std::min<uint64_t>(fileSize, kEocdSearch));
  tail.fileSize = fileSize;
  tail.start = fileSize - len;
  tail.bytes.Allocate(len);
  if (!ReadAt(file, tail.bytes.data(), len, tail.start)) return false;
  for (int64_t p = static_cast<int64_t>(len) - kEocdSize; p >= 0; --p) {
    const uint8_t* b = tail.bytes.data() + p;
    if (b[0] == 0x50 && LoadLe32(b) == kEocdSig) {
      tail.eocdPos = tail.start + static_cast<uint64_t>(p);
      return true;
    }
  }
  return false;
}

// Bytes at [offset, offset + size): inside the tail when it holds them, else in `scratch`,
// where only the part before the tail is read from the file.
const uint8_t* ReadRange(const ArchiveFile& file, const Tail& tail, uint64_t offset, size_t size, Buffer& scratch) {
  if (offset > tail.fileSize || size > tail.fileSize - offset) Fail(kStreamRead);
  if (offset >= tail.start) return tail.bytes.data() + (offset - tail.start);
  scratch.Allocate(size);
  const size_t before = static_cast<size_t>(std::min<uint64_t>(size, tail.start - offset));
  ReadOrFail(file, scratch.data(), before, offset);
  std::memcpy(scratch.data() + before, tail.bytes.data(), size - before);
  return scratch.data();
}

// Extra field 0x0001 carries, in this order, those of the sizes and the offset whose
// 32-bit field holds 0xFFFFFFFF (a local header's field has no offset).
void ApplyZip64Extra(const uint8_t* extra, size_t len, uint64_t& uncompressedSize, uint64_t& compressedSize,
                     uint64_t* localHeaderOffset) {
  size_t pos = 0;
  while (len - pos >= 4) {
    const uint16_t id = LoadLe16(extra + pos);
    const size_t size = LoadLe16(extra + pos + 2);
    pos += 4;
    if (len - pos < size) return;
    if (id == 0x0001) {
      const uint8_t* f = extra + pos;
      size_t left = size;
      auto take = [&](uint64_t& field) {
        if (field != 0xFFFFFFFF || left < 8) return;
        field = LoadLe64(f);
        f += 8;
        left -= 8;
      };
      take(uncompressedSize);
      take(compressedSize);
      if (localHeaderOffset) take(*localHeaderOffset);
      return;
    }
    pos += size;
  }
}

Directory::Directory(const ArchiveFile& file, uint64_t fileSize) {
  if (!FindEocd(file, fileSize, tail_)) Fail(kReadError);
  const uint8_t* e = tail_.bytes.data() + (tail_.eocdPos - tail_.start);
  uint64_t entries = LoadLe16(e + 10);
  uint64_t cdSize = LoadLe32(e + 12);
  uint64_t cdOffset = LoadLe32(e + 16);
  if (entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)
    ReadZip64Record(file, entries, cdSize, cdOffset);
  if (cdSize > std::numeric_limits<size_t>::max()) Fail(kStreamRead);
  size_ = static_cast<size_t>(cdSize);
  bytes_ = ReadRange(file, tail_, cdOffset, size_, own_);
  count_ = entries;
}

void Directory::ReadZip64Record(const ArchiveFile& file, uint64_t& entries, uint64_t& cdSize, uint64_t& cdOffset) {
  if (tail_.eocdPos < 20) return;
  Buffer scratch;
  const uint8_t* locator = ReadRange(file, tail_, tail_.eocdPos - 20, 20, scratch);
  if (LoadLe32(locator) != kZip64LocatorSig) return;
  const uint8_t* record = ReadRange(file, tail_, LoadLe64(locator + 8), 56, scratch);
  if (LoadLe32(record) != kZip64EocdSig) Fail(kReadError);
  entries = LoadLe64(record + 32);
  cdSize = LoadLe64(record + 40);
  cdOffset = LoadLe64(record + 48);
}

}  // namespace vela::zipreader
