// Reading one entry of the encrypted content archive (zip with traditional PKWARE
// encryption, stored or deflated entries, Zip64 records).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

// An error of the archive reader; what() is one of the reader's error texts.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The traditional PKWARE stream cipher for one entry.
class TPKWAREZipCryptor {
 public:
  void Init(std::string_view APassword, bool AEncrypt);
  void Decrypt(uint8_t* Buffer, size_t size);
  void Encrypt(uint8_t* Buffer, size_t size);

  // The running keys, so that decryption can later resume at the same point of an entry
  // without decrypting the bytes before it again.
  void GetKeys(uint32_t keys[3]) const {
    for (int i = 0; i < 3; ++i) keys[i] = FKey[i];
  }
  void SetKeys(const uint32_t keys[3]) {
    for (int i = 0; i < 3; ++i) FKey[i] = keys[i];
  }

 private:
  uint8_t DecryptByte() const;
  void UpdateKeys(uint8_t b);
  uint32_t FKey[3] = {0, 0, 0};
};

// Where an archive lies: a whole file, or a stretch of one (the payload appended to a
// packaged program), whose offsets the archive counts from `base`. Every read of the
// reader goes through ReadAt (ZipDirectory.h), one positional read of `fd`.
struct ArchiveFile {
  static constexpr uint64_t kRestOfFile = UINT64_MAX;
  // A whole file (implicit, so that a descriptor stands for its whole file).
  ArchiveFile(int wholeFile) : fd(wholeFile) {}  // NOLINT(google-explicit-constructor)
  ArchiveFile(int file, uint64_t start, uint64_t length) : fd(file), base(start), size(length) {}

  int fd = -1;
  uint64_t base = 0;            // file offset of the archive's first byte
  uint64_t size = kRestOfFile;  // the archive's length; kRestOfFile: up to the file's end
};

// True when an end-of-central-directory record lies in the last 65,557 bytes of the
// archive; a read error counts as false.
bool IsValidArchive(const ArchiveFile& file);

// Reads the entry `name` (ASCII case-insensitive, first match in directory order) of the
// archive in `file` with `password` (UTF-8; converted to the ANSI code page). On
// success, when the entry has at least one byte, `out` receives exactly its bytes; an
// empty entry leaves `out` untouched. Every failure throws ArchiveError.
void ReadArchiveEntry(const ArchiveFile& file, std::string_view name, std::string_view password,
                      std::vector<uint8_t>& out);

// The same for a caller that already knows the file's size (from its own fstat), which
// saves the reader asking for it again.
void ReadArchiveEntry(const ArchiveFile& file, uint64_t fileSize, std::string_view name, std::string_view password,
                      std::vector<uint8_t>& out);

// One entry of the central directory, as the packer's inspection and import list them.
struct ArchiveEntryInfo {
  std::string name;  // decoded: UTF-8 when flag bit 11 is set, else from the ANSI code page
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modTime = 0;  // MS-DOS time and date
  uint16_t modDate = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;

  bool encrypted() const { return (flags & 1) != 0; }
  bool isDirectory() const { return !name.empty() && name.back() == '/'; }
};

// The entries of the archive in `file`, in central-directory order. Throws ArchiveError.
std::vector<ArchiveEntryInfo> ListArchiveEntries(const ArchiveFile& file);

// Reads the entry at `index` of ListArchiveEntries (so that entries whose names differ only
// in case stay reachable); otherwise like ReadArchiveEntry. Throws ArchiveError.
void ReadArchiveEntryAt(const ArchiveFile& file, size_t index, std::string_view password, std::vector<uint8_t>& out);

// The name of a compression method as the reader's error text gives it ("BZIP2", or the
// number when the method has no common name).
std::string CompressionMethodName(uint16_t method);

}  // namespace vela
