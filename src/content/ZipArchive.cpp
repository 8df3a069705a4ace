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
#include "content/ZipEntryData.h"
#include "support/CodePage.h"
#include "support/FileIo.h"
#include "support/LittleEndian.h"

namespace vela {
namespace {

using namespace zipreader;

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
  auto fail = [&](const char* text) { FailInflate(encrypted, text); };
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

}  // namespace

namespace zipreader {

bool ReadEntry(const ArchiveFile& file, uint64_t fileSize, const CentralEntry& entry, std::string_view password,
               std::vector<uint8_t>& out, uint64_t sizeLimit) {
  Buffer block;
  TPKWAREZipCryptor cryptor;
  const LocalEntry local = OpenLocalEntry(file, fileSize, entry, password, true, block, cryptor);
  if (local.size > sizeLimit) return false;
  TPKWAREZipCryptor* decrypt = local.encrypted ? &cryptor : nullptr;
  DataSource source = local.data ? DataSource(local.data, local.compressed, decrypt)
                                 : DataSource(file, local.offset, local.compressed, decrypt);
  uint32_t crc = 0;
  std::vector<uint8_t> bytes;
  if (local.method == 0) {
    bytes.resize(static_cast<size_t>(local.size));
    for (size_t done = 0; done < bytes.size();) {
      const size_t chunk = std::min(bytes.size() - done, size_t{64} << 20);
      source.Read(bytes.data() + done, chunk);
      done += chunk;
    }
    crc = static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
  } else {
    bytes = InflateEntry(source, local.size, local.encrypted, crc);
  }
  if (crc != local.expectedCrc) Fail(local.encrypted ? kWrongPassword : kReadError);
  if (!bytes.empty()) out.swap(bytes);
  return true;
}

std::string FoldAscii(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

std::string LookupKey(std::string_view rawName, uint16_t flags) {
  // As NameMatcher decodes: names that decoding leaves as they are compare as stored.
  if (AnsiIsUtf8() || (flags & (1 << 11)) != 0 || IsAscii(rawName)) return FoldAscii(rawName);
  return FoldAscii(AnsiToUtf8(rawName));
}

}  // namespace zipreader

bool IsValidArchive(const ArchiveFile& file) {
  uint64_t fileSize = 0;
  Tail tail;
  return FileSize(file, fileSize) && FindEocd(file, fileSize, tail);
}

void ReadArchiveEntry(const ArchiveFile& file, std::string_view name, std::string_view password,
                      std::vector<uint8_t>& out) {
  uint64_t fileSize = 0;
  if (name.empty()) Fail(kNotFound);
  if (!FileSize(file, fileSize)) Fail(kReadError);
  ReadArchiveEntry(file, fileSize, name, password, out);
}

void ReadArchiveEntry(const ArchiveFile& file, uint64_t fileSize, std::string_view name, std::string_view password,
                      std::vector<uint8_t>& out) {
  if (name.empty()) Fail(kNotFound);
  Directory dir(file, fileSize);
  const NameMatcher matcher(name);
  const bool found = dir.Walk([&](const CentralRecord& record) {
    if (!matcher.Matches(record)) return false;
    ReadEntry(file, dir.fileSize(), record.Decode(), password, out);
    return true;
  });
  if (!found) Fail(kNotFound);
}

std::vector<ArchiveEntryInfo> ListArchiveEntries(const ArchiveFile& file) {
  uint64_t fileSize = 0;
  if (!FileSize(file, fileSize)) Fail(kReadError);
  Directory dir(file, fileSize);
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

void ReadArchiveEntryAt(const ArchiveFile& file, size_t index, std::string_view password, std::vector<uint8_t>& out) {
  uint64_t fileSize = 0;
  if (!FileSize(file, fileSize)) Fail(kReadError);
  Directory dir(file, fileSize);
  size_t i = 0;
  const bool found = dir.Walk([&](const CentralRecord& record) {
    if (i++ != index) return false;
    ReadEntry(file, dir.fileSize(), record.Decode(), password, out);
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
