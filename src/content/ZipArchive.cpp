#include "content/ZipArchive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "content/ZipDirectory.h"
#include "support/CodePage.h"
#include "support/FileIo.h"
#include "support/LittleEndian.h"

namespace vela {
namespace {

using namespace zipreader;

constexpr size_t kEncryptionHeaderSize = 12;
constexpr size_t kReadChunk = 1 << 20;
// Entries of at most this many compressed bytes are read with their local header in one
// read; larger ones are streamed in chunks of kReadChunk.
constexpr uint64_t kWholeEntryLimit = kReadChunk;
// How much longer than in the central directory the local header's name and extra field
// may be for that one read to hold the data (Info-ZIP's local time stamp field is 4 bytes
// longer than its central one); when they are longer still, the data is read separately.
constexpr size_t kLocalFieldSlack = 256;

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names flagged UTF-8 stay as they are; others are in the ANSI code page (which, like every
// Windows ANSI code page, leaves ASCII bytes as they are).
std::string DecodeName(std::string_view rawName, uint16_t flags) {
  if ((flags & (1 << 11)) != 0 || IsAscii(rawName)) return std::string(rawName);
  return AnsiToUtf8(rawName);
}

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Tells whether a record's decoded name equals the looked-for name ignoring ASCII case.
// The looked-for name is folded once; names that decoding leaves as they are (flagged
// UTF-8, all ASCII, or any name when the ANSI code page is UTF-8) are compared in place,
// without a copy, from the end (names in one folder share their beginning).
class NameMatcher {
 public:
  explicit NameMatcher(std::string_view name) : folded_(name), ansiIsUtf8_(AnsiIsUtf8()) {
    for (char& c : folded_) c = AsciiLower(c);
  }

  bool Matches(const CentralRecord& record) const {
    const std::string_view raw = record.rawName();
    if (ansiIsUtf8_ || (record.flags() & (1 << 11)) != 0 || IsAscii(raw)) return Same(raw);
    return Same(AnsiToUtf8(raw));
  }

 private:
  bool Same(std::string_view candidate) const {
    if (candidate.size() != folded_.size()) return false;
    for (size_t i = candidate.size(); i-- > 0;)
      if (AsciiLower(candidate[i]) != folded_[i]) return false;
    return true;
  }

  std::string folded_;
  bool ansiIsUtf8_;
};

// The compressed bytes of one entry, decrypted as they are taken: either already in memory
// (read together with the local header; decrypted in place) or read from the file in chunks.
class DataSource {
 public:
  DataSource(uint8_t* bytes, uint64_t size, TPKWAREZipCryptor* cryptor)
      : memory_(bytes), left_(size), cryptor_(cryptor) {}
  DataSource(int fd, uint64_t offset, uint64_t size, TPKWAREZipCryptor* cryptor)
      : fd_(fd), offset_(offset), left_(size), cryptor_(cryptor) {}

  uint64_t left() const { return left_; }

  // Copies the next `size` bytes into `buffer`.
  void Read(uint8_t* buffer, size_t size) {
    if (size > left_) Fail(kStreamRead);
    if (memory_) {
      std::memcpy(buffer, memory_, size);
      memory_ += size;
    } else {
      ReadOrFail(fd_, buffer, size, offset_);
      offset_ += size;
    }
    if (cryptor_) cryptor_->Decrypt(buffer, size);
    left_ -= size;
  }

  // The next bytes (at most kReadChunk, at least one while any are left): in memory where
  // they lie, else read into a chunk buffer of the source's own.
  std::span<const uint8_t> Next() {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(left_, kReadChunk));
    uint8_t* at = memory_;
    if (memory_) {
      memory_ += size;
      if (cryptor_) cryptor_->Decrypt(at, size);
      left_ -= size;
    } else {
      if (chunk_.size() < size) chunk_.Allocate(size);
      at = chunk_.data();
      Read(at, size);
    }
    return {at, size};
  }

 private:
  uint8_t* memory_ = nullptr;
  int fd_ = -1;
  uint64_t offset_ = 0;
  uint64_t left_;
  TPKWAREZipCryptor* cryptor_;
  Buffer chunk_;
};

class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&zs_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
};

// Inflates exactly `size` bytes. The output grows as the inflater produces it; the first
// allocation is limited by what the compressed bytes can yield (deflate expands at most
// about 1032:1), so a tiny entry that claims gigabytes cannot make us allocate them.
std::vector<uint8_t> InflateEntry(DataSource& source, uint64_t size, bool encrypted, uint32_t& crc) {
  constexpr uint64_t kMaxRatio = 1032;
  constexpr uint64_t kSlack = 64 * 1024;
  const uint64_t compressed = source.left();
  uint64_t bound = compressed > (std::numeric_limits<uint64_t>::max() - kSlack) / kMaxRatio
                       ? std::numeric_limits<uint64_t>::max()
                       : compressed * kMaxRatio + kSlack;
  std::vector<uint8_t> out(static_cast<size_t>(std::min(size, bound)));
  Inflater inflater;
  z_stream& zs = inflater.stream();
  uint64_t produced = 0;
  auto fail = [&](const char* text) {
    if (encrypted) Fail(kWrongPassword);  // garbage after a lucky check byte, or damage
    Fail(text);
  };
  while (produced < size) {
    if (zs.avail_in == 0 && source.left() > 0) {
      const std::span<const uint8_t> chunk = source.Next();
      zs.next_in = const_cast<Bytef*>(chunk.data());
      zs.avail_in = static_cast<uInt>(chunk.size());
    }
    if (produced == out.size()) {
      const uint64_t grown = std::max<uint64_t>(out.size() * 2, kSlack);
      out.resize(static_cast<size_t>(std::min(size, grown)));
    }
    const size_t room = std::min<size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    // Z_FINISH lets an entry that inflates in one call skip the inflater's 32 KiB window;
    // one that does not continues as with Z_NO_FLUSH (then Z_BUF_ERROR stands for Z_OK).
    const int rc = inflate(&zs, Z_FINISH);
    const size_t made = room - zs.avail_out;
    crc = static_cast<uint32_t>(crc32_z(crc, out.data() + produced, made));
    produced += made;
    if (rc == Z_STREAM_END) {
      if (produced < size) fail(kStreamRead);  // the data ends before the size it announced
      break;
    }
    if (rc == Z_BUF_ERROR) {
      // the input ran out before the size it announced
      if (produced < size && zs.avail_in == 0 && source.left() == 0) fail(kStreamRead);
      continue;
    }
    if (rc != Z_OK) fail(zs.msg ? zs.msg : zError(rc));
  }
  out.resize(static_cast<size_t>(produced));
  return out;
}

// Reads and checks one entry; `out` receives its bytes unless it is empty.
void ReadEntry(int fd, uint64_t fileSize, const CentralEntry& entry, std::string_view password,
               std::vector<uint8_t>& out) {
  const uint64_t localOffset = entry.localHeaderOffset;
  if (localOffset > fileSize || fileSize - localOffset < kLocalHeaderSize) Fail(kStreamRead);
  // A small entry comes in one read with its local header, when that header's name and
  // extra field are not much longer than the central directory's.
  size_t blockSize = kLocalHeaderSize;
  if (entry.compressedSize <= kWholeEntryLimit) {
    const uint64_t wanted =
        kLocalHeaderSize + entry.rawName.size() + entry.extraLength + kLocalFieldSlack + entry.compressedSize;
    blockSize = static_cast<size_t>(std::min(wanted, fileSize - localOffset));
  }
  Buffer block;
  block.Allocate(blockSize);
  ReadOrFail(fd, block.data(), blockSize, localOffset);
  const uint8_t* local = block.data();
  if (LoadLe32(local) != kLocalSig) Fail(kBadLocalHeader);
  const uint16_t localFlags = LoadLe16(local + 6);
  const uint16_t localTime = LoadLe16(local + 10);
  const uint32_t localCrc = LoadLe32(local + 14);
  const size_t localNameLength = LoadLe16(local + 26);
  const size_t localExtraLength = LoadLe16(local + 28);
  const uint64_t dataStart = localOffset + kLocalHeaderSize + localNameLength + localExtraLength;
  // CRC and sizes come from the local header; when it carries none (flag bit 3: they
  // follow the data in a descriptor) they come from the central directory.
  uint32_t expectedCrc = entry.crc32;
  uint64_t compressed = entry.compressedSize;
  uint64_t size = entry.uncompressedSize;
  if ((localFlags & (1 << 3)) == 0) {
    expectedCrc = localCrc;
    compressed = LoadLe32(local + 18);
    size = LoadLe32(local + 22);
    if (compressed == 0xFFFFFFFF || size == 0xFFFFFFFF) {
      Buffer extra;
      const uint64_t extraStart = localOffset + kLocalHeaderSize + localNameLength;
      if (dataStart > fileSize) Fail(kStreamRead);
      const uint8_t* fields = extraStart + localExtraLength <= localOffset + blockSize
                                  ? block.data() + (extraStart - localOffset)
                                  : nullptr;
      if (!fields) {
        extra.Allocate(localExtraLength);
        ReadOrFail(fd, extra.data(), localExtraLength, extraStart);
        fields = extra.data();
      }
      ApplyZip64Extra(fields, localExtraLength, size, compressed, nullptr);
    }
  }
  if (dataStart > fileSize || compressed > fileSize - dataStart) Fail(kStreamRead);
  // The data in the block read, or nullptr when it reaches past it.
  uint8_t* data =
      dataStart + compressed <= localOffset + blockSize ? block.data() + (dataStart - localOffset) : nullptr;

  const bool encrypted = (entry.flags & 1) != 0;
  TPKWAREZipCryptor cryptor;
  uint64_t offset = dataStart;
  if (encrypted) {
    if (compressed < kEncryptionHeaderSize) Fail(kWrongPassword);
    uint8_t read[kEncryptionHeaderSize];
    uint8_t* header = data ? data : read;
    if (!data) ReadOrFail(fd, header, kEncryptionHeaderSize, offset);
    if (AnsiIsUtf8())
      cryptor.Init(password, false);
    else
      cryptor.Init(Utf8ToAnsi(password), false);
    cryptor.Decrypt(header, kEncryptionHeaderSize);
    // The last header byte repeats the CRC's high byte; writers that stream (flag bit 3)
    // do not know the CRC yet and put the high byte of the modification time there.
    const uint8_t check =
        (localFlags & (1 << 3)) ? static_cast<uint8_t>(localTime >> 8) : static_cast<uint8_t>(localCrc >> 24);
    if (header[kEncryptionHeaderSize - 1] != check) Fail(kWrongPassword);
    offset += kEncryptionHeaderSize;
    compressed -= kEncryptionHeaderSize;
    if (data) data += kEncryptionHeaderSize;
  }
  if (entry.method != 0 && entry.method != 8)
    throw ArchiveError("Support for decompression method not registered: " + CompressionMethodName(entry.method));

  TPKWAREZipCryptor* decrypt = encrypted ? &cryptor : nullptr;
  DataSource source = data ? DataSource(data, compressed, decrypt) : DataSource(fd, offset, compressed, decrypt);
  uint32_t crc = 0;
  std::vector<uint8_t> bytes;
  if (entry.method == 0) {
    if (size > compressed) Fail(encrypted ? kWrongPassword : kStreamRead);
    bytes.resize(static_cast<size_t>(size));
    for (size_t done = 0; done < bytes.size();) {
      const size_t chunk = std::min(bytes.size() - done, size_t{64} << 20);
      source.Read(bytes.data() + done, chunk);
      done += chunk;
    }
    crc = static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
  } else {
    bytes = InflateEntry(source, size, encrypted, crc);
  }
  if (crc != expectedCrc) Fail(encrypted ? kWrongPassword : kReadError);
  if (!bytes.empty()) out.swap(bytes);
}

}  // namespace

bool IsValidArchive(int fd) {
  uint64_t fileSize = 0;
  Tail tail;
  return FileSize(fd, fileSize) && FindEocd(fd, fileSize, tail);
}

void ReadArchiveEntry(int fd, std::string_view name, std::string_view password, std::vector<uint8_t>& out) {
  uint64_t fileSize = 0;
  if (name.empty()) Fail(kNotFound);
  if (!FileSize(fd, fileSize)) Fail(kReadError);
  ReadArchiveEntry(fd, fileSize, name, password, out);
}

void ReadArchiveEntry(int fd, uint64_t fileSize, std::string_view name, std::string_view password,
                      std::vector<uint8_t>& out) {
  if (name.empty()) Fail(kNotFound);
  Directory dir(fd, fileSize);
  const NameMatcher matcher(name);
  const bool found = dir.Walk([&](const CentralRecord& record) {
    if (!matcher.Matches(record)) return false;
    ReadEntry(fd, dir.fileSize(), record.Decode(), password, out);
    return true;
  });
  if (!found) Fail(kNotFound);
}

std::vector<ArchiveEntryInfo> ListArchiveEntries(int fd) {
  uint64_t fileSize = 0;
  if (!FileSize(fd, fileSize)) Fail(kReadError);
  Directory dir(fd, fileSize);
  std::vector<ArchiveEntryInfo> list;
  dir.Walk([&](const CentralRecord& record) {
    const CentralEntry entry = record.Decode();
    ArchiveEntryInfo info;
    info.name = DecodeName(entry.rawName, entry.flags);
    info.flags = entry.flags;
    info.method = entry.method;
    info.modTime = entry.modTime;
    info.modDate = entry.modDate;
    info.crc32 = entry.crc32;
    info.compressedSize = entry.compressedSize;
    info.uncompressedSize = entry.uncompressedSize;
    info.localHeaderOffset = entry.localHeaderOffset;
    list.push_back(std::move(info));
    return false;
  });
  return list;
}

void ReadArchiveEntryAt(int fd, size_t index, std::string_view password, std::vector<uint8_t>& out) {
  uint64_t fileSize = 0;
  if (!FileSize(fd, fileSize)) Fail(kReadError);
  Directory dir(fd, fileSize);
  size_t i = 0;
  const bool found = dir.Walk([&](const CentralRecord& record) {
    if (i++ != index) return false;
    ReadEntry(fd, dir.fileSize(), record.Decode(), password, out);
    return true;
  });
  if (!found) Fail(kNotFound);
}

std::string CompressionMethodName(uint16_t method) {
  switch (method) {
    case 0:
      return "Stored";
    case 1:
      return "Shrunk";
    case 6:
      return "Imploded";
    case 8:
      return "Deflate";
    case 9:
      return "Deflate64";
    case 12:
      return "BZIP2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return std::to_string(method);
  }
}

}  // namespace vela
