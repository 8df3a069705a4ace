// The parts of the archive reader that find and walk the central directory (internal to
// the reader: ZipArchive.cpp and ZipDirectory.cpp only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "content/ZipArchive.h"
#include "support/LittleEndian.h"

namespace vela::zipreader {

// The reader's error texts (the web server writes them into its log).
inline constexpr char kNotFound[] = "The specified file was not found";
inline constexpr char kWrongPassword[] = "Wrong password or corrupted file";
inline constexpr char kReadError[] = "Error reading zip file";
inline constexpr char kBadLocalHeader[] = "Invalid Zip Local Header signature";
inline constexpr char kStreamRead[] = "Stream read error";

inline constexpr uint32_t kLocalSig = 0x04034b50;
inline constexpr uint32_t kCentralSig = 0x02014b50;
inline constexpr uint32_t kEocdSig = 0x06054b50;
inline constexpr uint32_t kZip64EocdSig = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;

inline constexpr int64_t kEocdSize = 22;
inline constexpr int64_t kEocdSearch = kEocdSize + 0xFFFF;  // fixed record + the longest comment
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;

[[noreturn]] inline void Fail(const char* text) { throw ArchiveError(text); }

// A byte buffer that is not zero-filled first (every byte of it is read into before use).
class Buffer {
 public:
  void Allocate(size_t size) {
    bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    size_ = size;
  }
  uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// Reads exactly `size` bytes at `offset` of the archive; false at its end or on a read error.
bool ReadAt(const ArchiveFile& file, uint8_t* buffer, size_t size, uint64_t offset);

// The same, throwing "Stream read error" on failure.
void ReadOrFail(const ArchiveFile& file, uint8_t* buffer, size_t size, uint64_t offset);
// The size of the archive (of the rest of its file from `base` when it names none);
// false when it cannot be read.
bool FileSize(const ArchiveFile& file, uint64_t& size);

// The end-of-central-directory record: where it is, and the tail of the file read to find
// it (most archives have their whole central directory inside that tail).
struct Tail {
  uint64_t fileSize = 0;
  uint64_t start = 0;  // file offset of bytes.data()[0]
  Buffer bytes;
  uint64_t eocdPos = 0;
};

// Reads the whole search window (the record with the longest comment) in one go and scans
// it backwards for the record's signature; the last occurrence wins. For most archives the
// central directory lies in that window too, so one read brings both.
bool FindEocd(const ArchiveFile& file, uint64_t fileSize, Tail& tail);

// Bytes at [offset, offset + size): inside the tail when it holds them, else in `scratch`,
// where only the part before the tail is read from the file.
const uint8_t* ReadRange(const ArchiveFile& file, const Tail& tail, uint64_t offset, size_t size, Buffer& scratch);

// Extra field 0x0001 carries, in this order, those of the sizes and the offset whose
// 32-bit field holds 0xFFFFFFFF (a local header's field has no offset).
void ApplyZip64Extra(const uint8_t* extra, size_t len, uint64_t& uncompressedSize, uint64_t& compressedSize,
                     uint64_t* localHeaderOffset);

// One central-directory entry; the raw name points into the directory buffer.
struct CentralEntry {
  std::string_view rawName;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0;
  uint16_t modDate = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
  size_t extraLength = 0;          // of the central record's extra field
  const uint8_t* extra = nullptr;  // that field, in the directory buffer
};

// One record of the central directory as it lies in the directory buffer (its lengths
// already checked against the buffer); the fields are decoded when asked for.
class CentralRecord {
 public:
  explicit CentralRecord(const uint8_t* h) : h_(h) {}
  uint16_t flags() const { return LoadLe16(h_ + 8); }
  std::string_view rawName() const {
    return std::string_view(reinterpret_cast<const char*>(h_ + kCentralHeaderSize), LoadLe16(h_ + 28));
  }

  CentralEntry Decode() const {
    CentralEntry entry;
    entry.rawName = rawName();
    entry.flags = flags();
    entry.method = LoadLe16(h_ + 10);
    entry.modTime = LoadLe16(h_ + 12);
    entry.modDate = LoadLe16(h_ + 14);
    entry.crc32 = LoadLe32(h_ + 16);
    entry.compressedSize = LoadLe32(h_ + 20);
    entry.uncompressedSize = LoadLe32(h_ + 24);
    entry.localHeaderOffset = LoadLe32(h_ + 42);
    entry.extraLength = LoadLe16(h_ + 30);
    entry.extra = h_ + kCentralHeaderSize + entry.rawName.size();
    ApplyZip64Extra(h_ + kCentralHeaderSize + entry.rawName.size(), entry.extraLength, entry.uncompressedSize,
                    entry.compressedSize, &entry.localHeaderOffset);
    return entry;
  }

 private:
  const uint8_t* h_;
};

class Directory {
 public:
  // Locates and reads the central directory of the archive in `file`, `fileSize` bytes long.
  // The directory stays in the tail read to find its end record when it lies there.
  Directory(const ArchiveFile& file, uint64_t fileSize);

  uint64_t fileSize() const { return tail_.fileSize; }

  // Calls `visit` with each CentralRecord in stored order until it returns true; true when
  // it did.
  template <typename Visit>
  bool Walk(Visit&& visit) const {
    size_t pos = 0;
    for (uint64_t i = 0; i < count_; ++i) {
      if (size_ - pos < kCentralHeaderSize) Fail(kStreamRead);
      const uint8_t* h = bytes_ + pos;
      if (LoadLe32(h) != kCentralSig) Fail(kReadError);
      const size_t nameLen = LoadLe16(h + 28);
      const size_t extraLen = LoadLe16(h + 30);
      const size_t commentLen = LoadLe16(h + 32);
      if (size_ - pos - kCentralHeaderSize < nameLen + extraLen + commentLen) Fail(kStreamRead);
      pos += kCentralHeaderSize + nameLen + extraLen + commentLen;
      if (visit(CentralRecord(h))) return true;
    }
    return false;
  }

 private:
  // The Zip64 end-of-central-directory record, found through its locator just before the
  // classic record, holds the full-width values of the fields the classic one saturates.
  void ReadZip64Record(const ArchiveFile& file, uint64_t& entries, uint64_t& cdSize, uint64_t& cdOffset);

  Tail tail_;
  Buffer own_;  // the directory when it lies before the tail
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  uint64_t count_ = 0;
};

}  // namespace vela::zipreader
