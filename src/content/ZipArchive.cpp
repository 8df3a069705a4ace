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

#include "support/CodePage.h"
#include "support/FileIo.h"
#include "support/LittleEndian.h"

namespace vela {
namespace {

// The reader's error texts (the web server writes them into its log).
constexpr char kNotFound[] = "The specified file was not found";
constexpr char kWrongPassword[] = "Wrong password or corrupted file";
constexpr char kReadError[] = "Error reading zip file";
constexpr char kBadLocalHeader[] = "Invalid Zip Local Header signature";
constexpr char kStreamRead[] = "Stream read error";

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEocdSig = 0x06054b50;
constexpr uint32_t kZip64EocdSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;

constexpr int64_t kEocdSize = 22;
constexpr int64_t kEocdSearch = kEocdSize + 0xFFFF;  // fixed record + the longest comment
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEncryptionHeaderSize = 12;
constexpr size_t kReadChunk = 1 << 20;
// Entries of at most this many compressed bytes are read with their local header in one
// read; larger ones are streamed in chunks of kReadChunk.
constexpr uint64_t kWholeEntryLimit = kReadChunk;
// How much longer than in the central directory the local header's name and extra field
// may be for that one read to hold the data (Info-ZIP's local time stamp field is 4 bytes
// longer than its central one); when they are longer still, the data is read separately.
constexpr size_t kLocalFieldSlack = 256;

[[noreturn]] void Fail(const char* text) { throw ArchiveError(text); }

// The CRC-32 table of the reflected polynomial 0xEDB88320 (T[1] = 0x77073096).
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

inline uint32_t Crc32Step(uint32_t c, uint8_t b) { return (c >> 8) ^ kCrcTable[(c ^ b) & 0xFF]; }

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

// Reads exactly `size` bytes at `offset`; false at the end of the file or on a read error.
bool ReadAt(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
  // Offsets come from the archive: one beyond what the file offset type can hold is damage.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
      size > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - offset)
    return false;
  return ReadFullyAt(fd, buffer, size, static_cast<off_t>(offset));
}

void ReadOrFail(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
  if (!ReadAt(fd, buffer, size, offset)) Fail(kStreamRead);
}

bool FileSize(int fd, uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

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
bool FindEocd(int fd, uint64_t fileSize, Tail& tail) {
  if (fileSize < static_cast<uint64_t>(kEocdSize)) return false;
  const size_t len = static_cast<size_t>(std::min<uint64_t>(fileSize, kEocdSearch));
  tail.fileSize = fileSize;
  tail.start = fileSize - len;
  tail.bytes.Allocate(len);
  if (!ReadAt(fd, tail.bytes.data(), len, tail.start)) return false;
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
const uint8_t* ReadRange(int fd, const Tail& tail, uint64_t offset, size_t size, Buffer& scratch) {
  if (offset > tail.fileSize || size > tail.fileSize - offset) Fail(kStreamRead);
  if (offset >= tail.start) return tail.bytes.data() + (offset - tail.start);
  scratch.Allocate(size);
  const size_t before = static_cast<size_t>(std::min<uint64_t>(size, tail.start - offset));
  ReadOrFail(fd, scratch.data(), before, offset);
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
  size_t extraLength = 0;  // of the central record's extra field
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
    ApplyZip64Extra(h_ + kCentralHeaderSize + entry.rawName.size(), entry.extraLength, entry.uncompressedSize,
                    entry.compressedSize, &entry.localHeaderOffset);
    return entry;
  }

 private:
  const uint8_t* h_;
};

class Directory {
 public:
  // Locates and reads the central directory of the archive at `fd`, `fileSize` bytes long.
  // The directory stays in the tail read to find its end record when it lies there.
  Directory(int fd, uint64_t fileSize) {
    if (!FindEocd(fd, fileSize, tail_)) Fail(kReadError);
    const uint8_t* e = tail_.bytes.data() + (tail_.eocdPos - tail_.start);
    uint64_t entries = LoadLe16(e + 10);
    uint64_t cdSize = LoadLe32(e + 12);
    uint64_t cdOffset = LoadLe32(e + 16);
    if (entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)
      ReadZip64Record(fd, entries, cdSize, cdOffset);
    if (cdSize > std::numeric_limits<size_t>::max()) Fail(kStreamRead);
    size_ = static_cast<size_t>(cdSize);
    bytes_ = ReadRange(fd, tail_, cdOffset, size_, own_);
    count_ = entries;
  }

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
  void ReadZip64Record(int fd, uint64_t& entries, uint64_t& cdSize, uint64_t& cdOffset) {
    if (tail_.eocdPos < 20) return;
    Buffer scratch;
    const uint8_t* locator = ReadRange(fd, tail_, tail_.eocdPos - 20, 20, scratch);
    if (LoadLe32(locator) != kZip64LocatorSig) return;
    const uint8_t* record = ReadRange(fd, tail_, LoadLe64(locator + 8), 56, scratch);
    if (LoadLe32(record) != kZip64EocdSig) Fail(kReadError);
    entries = LoadLe64(record + 32);
    cdSize = LoadLe64(record + 40);
    cdOffset = LoadLe64(record + 48);
  }

  Tail tail_;
  Buffer own_;  // the directory when it lies before the tail
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  uint64_t count_ = 0;
};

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

void TPKWAREZipCryptor::Init(std::string_view APassword, bool AEncrypt) {
  (void)AEncrypt;  // the key set-up is the same for both directions
  FKey[0] = 0x12345678;
  FKey[1] = 0x23456789;
  FKey[2] = 0x34567890;
  for (char c : APassword) UpdateKeys(static_cast<uint8_t>(c));
}

uint8_t TPKWAREZipCryptor::DecryptByte() const {
  const uint32_t t = (FKey[2] | 2) & 0xFFFF;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

void TPKWAREZipCryptor::UpdateKeys(uint8_t b) {
  FKey[0] = Crc32Step(FKey[0], b);
  FKey[1] = (FKey[1] + (FKey[0] & 0xFF)) * 134775813u + 1;
  FKey[2] = Crc32Step(FKey[2], static_cast<uint8_t>(FKey[1] >> 24));
}

void TPKWAREZipCryptor::Decrypt(uint8_t* Buffer, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t p = Buffer[i] ^ DecryptByte();
    UpdateKeys(p);
    Buffer[i] = p;
  }
}

void TPKWAREZipCryptor::Encrypt(uint8_t* Buffer, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t t = DecryptByte();
    UpdateKeys(Buffer[i]);
    Buffer[i] ^= t;
  }
}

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
