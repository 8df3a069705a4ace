#include "content/ZipArchive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "support/CodePage.h"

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
constexpr int64_t kFirstTail = 4096;                 // most archives have no long comment
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEncryptionHeaderSize = 12;
constexpr size_t kReadChunk = 1 << 20;

[[noreturn]] void Fail(const char* text) { throw ArchiveError(text); }

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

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

// Reads exactly `size` bytes at `offset`; false at the end of the file or on a read error.
bool ReadAt(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
  while (size > 0) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

void ReadOrFail(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
  if (!ReadAt(fd, buffer, size, offset)) Fail(kStreamRead);
}

// The end-of-central-directory record: where it is, and the tail of the file read to find
// it (small archives have their whole central directory inside that tail).
struct Tail {
  uint64_t fileSize = 0;
  uint64_t start = 0;  // file offset of bytes[0]
  std::vector<uint8_t> bytes;
  uint64_t eocdPos = 0;
};

// Scans backwards from the end for the record's signature; the last occurrence wins.
// Reads a small tail first and widens to the whole search window only when needed.
bool FindEocd(int fd, Tail& tail) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < kEocdSize) return false;
  const int64_t size = st.st_size;
  tail.fileSize = static_cast<uint64_t>(size);
  for (int64_t window : {kFirstTail, kEocdSearch}) {
    const int64_t len = std::min(size, window);
    if (window == kEocdSearch && len <= std::min(size, kFirstTail)) break;  // already scanned it all
    tail.bytes.resize(static_cast<size_t>(len));
    tail.start = static_cast<uint64_t>(size - len);
    if (!ReadAt(fd, tail.bytes.data(), tail.bytes.size(), tail.start)) return false;
    for (int64_t p = len - kEocdSize; p >= 0; --p) {
      const uint8_t* b = tail.bytes.data() + p;
      if (b[0] == 0x50 && Get32(b) == kEocdSig) {
        tail.eocdPos = tail.start + static_cast<uint64_t>(p);
        return true;
      }
    }
  }
  return false;
}

// Bytes at [offset, offset + size): from the tail when it holds them, else read.
void ReadRange(int fd, const Tail& tail, uint64_t offset, size_t size, std::vector<uint8_t>& out) {
  if (offset > tail.fileSize || size > tail.fileSize - offset) Fail(kStreamRead);
  if (offset >= tail.start) {
    const uint8_t* p = tail.bytes.data() + (offset - tail.start);
    out.assign(p, p + size);
    return;
  }
  out.resize(size);
  ReadOrFail(fd, out.data(), size, offset);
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
};

class Directory {
 public:
  // Locates and reads the central directory of the archive at `fd`.
  explicit Directory(int fd) {
    Tail tail;
    if (!FindEocd(fd, tail)) Fail(kReadError);
    fileSize_ = tail.fileSize;
    const uint8_t* e = tail.bytes.data() + (tail.eocdPos - tail.start);
    uint64_t entries = Get16(e + 10);
    uint64_t cdSize = Get32(e + 12);
    uint64_t cdOffset = Get32(e + 16);
    if (entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF)
      ReadZip64Record(fd, tail, entries, cdSize, cdOffset);
    if (cdSize > std::numeric_limits<size_t>::max()) Fail(kStreamRead);
    ReadRange(fd, tail, cdOffset, static_cast<size_t>(cdSize), bytes_);
    count_ = entries;
  }

  uint64_t fileSize() const { return fileSize_; }

  // Calls `visit` for each entry in stored order until it returns true; true when it did.
  bool Walk(const std::function<bool(const CentralEntry&)>& visit) const {
    size_t pos = 0;
    for (uint64_t i = 0; i < count_; ++i) {
      if (bytes_.size() - pos < kCentralHeaderSize) Fail(kStreamRead);
      const uint8_t* h = bytes_.data() + pos;
      if (Get32(h) != kCentralSig) Fail(kReadError);
      CentralEntry entry;
      entry.flags = Get16(h + 8);
      entry.method = Get16(h + 10);
      entry.modTime = Get16(h + 12);
      entry.modDate = Get16(h + 14);
      entry.crc32 = Get32(h + 16);
      entry.compressedSize = Get32(h + 20);
      entry.uncompressedSize = Get32(h + 24);
      const size_t nameLen = Get16(h + 28);
      const size_t extraLen = Get16(h + 30);
      const size_t commentLen = Get16(h + 32);
      entry.localHeaderOffset = Get32(h + 42);
      if (bytes_.size() - pos - kCentralHeaderSize < nameLen + extraLen + commentLen) Fail(kStreamRead);
      entry.rawName = std::string_view(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLen);
      ApplyZip64Extra(h + kCentralHeaderSize + nameLen, extraLen, entry);
      pos += kCentralHeaderSize + nameLen + extraLen + commentLen;
      if (visit(entry)) return true;
    }
    return false;
  }

 private:
  // The Zip64 end-of-central-directory record, found through its locator just before the
  // classic record, holds the full-width values of the fields the classic one saturates.
  void ReadZip64Record(int fd, const Tail& tail, uint64_t& entries, uint64_t& cdSize, uint64_t& cdOffset) {
    if (tail.eocdPos < 20) return;
    std::vector<uint8_t> locator;
    ReadRange(fd, tail, tail.eocdPos - 20, 20, locator);
    if (Get32(locator.data()) != kZip64LocatorSig) return;
    std::vector<uint8_t> record;
    ReadRange(fd, tail, Get64(locator.data() + 8), 56, record);
    if (Get32(record.data()) != kZip64EocdSig) Fail(kReadError);
    entries = Get64(record.data() + 32);
    cdSize = Get64(record.data() + 40);
    cdOffset = Get64(record.data() + 48);
  }

  // Extra field 0x0001 carries, in this order, those of the sizes and the offset whose
  // 32-bit field holds 0xFFFFFFFF.
  static void ApplyZip64Extra(const uint8_t* extra, size_t len, CentralEntry& entry) {
    size_t pos = 0;
    while (len - pos >= 4) {
      const uint16_t id = Get16(extra + pos);
      const size_t size = Get16(extra + pos + 2);
      pos += 4;
      if (len - pos < size) return;
      if (id == 0x0001) {
        const uint8_t* f = extra + pos;
        size_t left = size;
        auto take = [&](uint64_t& field) {
          if (field != 0xFFFFFFFF || left < 8) return;
          field = Get64(f);
          f += 8;
          left -= 8;
        };
        take(entry.uncompressedSize);
        take(entry.compressedSize);
        take(entry.localHeaderOffset);
        return;
      }
      pos += size;
    }
  }

  uint64_t fileSize_ = 0;
  uint64_t count_ = 0;
  std::vector<uint8_t> bytes_;
};

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names flagged UTF-8 stay as they are; others are in the ANSI code page (which, like every
// Windows ANSI code page, leaves ASCII bytes as they are).
std::string DecodeName(const CentralEntry& entry) {
  if ((entry.flags & (1 << 11)) != 0 || IsAscii(entry.rawName)) return std::string(entry.rawName);
  return AnsiToUtf8(entry.rawName);
}

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// The compressed bytes of one entry, read in chunks and decrypted as they come.
class DataSource {
 public:
  DataSource(int fd, uint64_t offset, uint64_t size, TPKWAREZipCryptor* cryptor)
      : fd_(fd), offset_(offset), left_(size), cryptor_(cryptor) {}

  uint64_t left() const { return left_; }

  void Read(uint8_t* buffer, size_t size) {
    if (size > left_) Fail(kStreamRead);
    ReadOrFail(fd_, buffer, size, offset_);
    if (cryptor_) cryptor_->Decrypt(buffer, size);
    offset_ += size;
    left_ -= size;
  }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t left_;
  TPKWAREZipCryptor* cryptor_;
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
  std::vector<uint8_t> in(static_cast<size_t>(std::min<uint64_t>(compressed, kReadChunk)));
  Inflater inflater;
  z_stream& zs = inflater.stream();
  uint64_t produced = 0;
  auto fail = [&](const char* text) {
    if (encrypted) Fail(kWrongPassword);  // garbage after a lucky check byte, or damage
    Fail(text);
  };
  while (produced < size) {
    if (zs.avail_in == 0 && source.left() > 0) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(source.left(), in.size()));
      source.Read(in.data(), chunk);
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(chunk);
    }
    if (produced == out.size()) {
      const uint64_t grown = std::max<uint64_t>(out.size() * 2, kSlack);
      out.resize(static_cast<size_t>(std::min(size, grown)));
    }
    const size_t room = std::min<size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t made = room - zs.avail_out;
    crc = static_cast<uint32_t>(crc32_z(crc, out.data() + produced, made));
    produced += made;
    if (rc == Z_STREAM_END) {
      if (produced < size) fail(kStreamRead);  // the data ends before the size it announced
      break;
    }
    if (rc == Z_BUF_ERROR) {
      if (zs.avail_in == 0 && source.left() == 0) fail(kStreamRead);  // the input ran out
      continue;
    }
    if (rc != Z_OK) fail(zs.msg ? zs.msg : zError(rc));
  }
  out.resize(static_cast<size_t>(produced));
  return out;
}

// Reads and checks one entry; `out` receives its bytes unless it is empty.
void ReadEntry(int fd, const Directory& dir, const CentralEntry& entry, std::string_view password,
               std::vector<uint8_t>& out) {
  const uint64_t fileSize = dir.fileSize();
  if (entry.localHeaderOffset > fileSize || fileSize - entry.localHeaderOffset < kLocalHeaderSize) Fail(kStreamRead);
  uint8_t local[kLocalHeaderSize];
  ReadOrFail(fd, local, sizeof local, entry.localHeaderOffset);
  if (Get32(local) != kLocalSig) Fail(kBadLocalHeader);
  const uint16_t localFlags = Get16(local + 6);
  const uint16_t localTime = Get16(local + 10);
  const uint32_t localCrc = Get32(local + 14);
  const uint64_t dataStart = entry.localHeaderOffset + kLocalHeaderSize + Get16(local + 26) + Get16(local + 28);
  // Sizes and CRC come from the central directory: they are there for every entry, also
  // for those that carry them in a data descriptor (flag bit 3) or a Zip64 extra field.
  uint64_t compressed = entry.compressedSize;
  const uint64_t size = entry.uncompressedSize;
  if (dataStart > fileSize || compressed > fileSize - dataStart) Fail(kStreamRead);

  const bool encrypted = (entry.flags & 1) != 0;
  TPKWAREZipCryptor cryptor;
  uint64_t offset = dataStart;
  if (encrypted) {
    if (compressed < kEncryptionHeaderSize) Fail(kWrongPassword);
    uint8_t header[kEncryptionHeaderSize];
    ReadOrFail(fd, header, sizeof header, offset);
    cryptor.Init(Utf8ToAnsi(password), false);
    cryptor.Decrypt(header, sizeof header);
    // The last header byte repeats the CRC's high byte; writers that stream (flag bit 3)
    // do not know the CRC yet and put the high byte of the modification time there.
    const uint8_t check =
        (localFlags & (1 << 3)) ? static_cast<uint8_t>(localTime >> 8) : static_cast<uint8_t>(localCrc >> 24);
    if (header[kEncryptionHeaderSize - 1] != check) Fail(kWrongPassword);
    offset += kEncryptionHeaderSize;
    compressed -= kEncryptionHeaderSize;
  }
  if (entry.method != 0 && entry.method != 8)
    throw ArchiveError("Support for decompression method not registered: " + CompressionMethodName(entry.method));

  DataSource source(fd, offset, compressed, encrypted ? &cryptor : nullptr);
  uint32_t crc = 0;
  std::vector<uint8_t> data;
  if (entry.method == 0) {
    if (size > compressed) Fail(encrypted ? kWrongPassword : kStreamRead);
    data.resize(static_cast<size_t>(size));
    for (size_t done = 0; done < data.size();) {
      const size_t chunk = std::min(data.size() - done, size_t{64} << 20);
      source.Read(data.data() + done, chunk);
      done += chunk;
    }
    crc = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
  } else {
    data = InflateEntry(source, size, encrypted, crc);
  }
  if (crc != entry.crc32) Fail(encrypted ? kWrongPassword : kReadError);
  if (!data.empty()) out.swap(data);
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
  Tail tail;
  return FindEocd(fd, tail);
}

void ReadArchiveEntry(int fd, std::string_view name, std::string_view password, std::vector<uint8_t>& out) {
  if (name.empty()) Fail(kNotFound);
  Directory dir(fd);
  const bool found = dir.Walk([&](const CentralEntry& entry) {
    // Names that need no conversion are compared in place; the others are decoded first.
    if ((entry.flags & (1 << 11)) || IsAscii(entry.rawName)) {
      if (!SameNameIgnoringAsciiCase(entry.rawName, name)) return false;
    } else if (!SameNameIgnoringAsciiCase(DecodeName(entry), name)) {
      return false;
    }
    ReadEntry(fd, dir, entry, password, out);
    return true;
  });
  if (!found) Fail(kNotFound);
}

std::vector<ArchiveEntryInfo> ListArchiveEntries(int fd) {
  Directory dir(fd);
  std::vector<ArchiveEntryInfo> list;
  dir.Walk([&](const CentralEntry& entry) {
    ArchiveEntryInfo info;
    info.name = DecodeName(entry);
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
  Directory dir(fd);
  size_t i = 0;
  const bool found = dir.Walk([&](const CentralEntry& entry) {
    if (i++ != index) return false;
    ReadEntry(fd, dir, entry, password, out);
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
