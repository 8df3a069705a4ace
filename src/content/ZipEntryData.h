// The parts of the archive reader that reach an entry's data through its local header and
// take it in pieces (internal to the reader: the whole read, the stream and the index).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/ZipArchive.h"
#include "content/ZipDirectory.h"

namespace vela::zipreader {

// Reads of entry data from the file are made in pieces of at most this size.
inline constexpr size_t kReadChunk = 1 << 20;

// An entry after its local header was checked: where its data lies and what it must give.
struct LocalEntry {
  uint8_t* data = nullptr;  // the data (after the encryption header) when it came in `block`
  uint64_t offset = 0;      // file offset of that data
  uint64_t compressed = 0;  // its length
  uint64_t size = 0;        // uncompressed bytes the entry holds
  uint32_t expectedCrc = 0;
  bool encrypted = false;
  uint16_t method = 0;
};

// Checks the local header (signature, sizes in the file), decrypts and checks the
// encryption header and the compression method, in the order of the reader's errors.
// `readDataToo`: a small entry's data comes in the same read, into `block`. The cryptor is
// left ready to decrypt the data that follows the header.
LocalEntry OpenLocalEntry(const ArchiveFile& file, uint64_t fileSize, const CentralEntry& entry,
                          std::string_view password, bool readDataToo, Buffer& block, TPKWAREZipCryptor& cryptor);

// The compressed bytes of one entry, decrypted as they are taken: either already in memory
// (read together with the local header; decrypted in place) or read from the file in chunks.
class DataSource {
 public:
  DataSource(uint8_t* bytes, uint64_t size, TPKWAREZipCryptor* cryptor)
      : memory_(bytes), left_(size), cryptor_(cryptor) {}
  DataSource(const ArchiveFile& file, uint64_t offset, uint64_t size, TPKWAREZipCryptor* cryptor,
             size_t chunk = kReadChunk)
      : file_(file), offset_(offset), left_(size), cryptor_(cryptor), chunkLimit_(chunk) {}

  uint64_t left() const { return left_; }

  // Copies the next `size` bytes into `buffer`.
  void Read(uint8_t* buffer, size_t size);

  // The next bytes (at most one chunk, at least one while any are left): in memory where
  // they lie, else read into a chunk buffer of the source's own.
  std::span<const uint8_t> Next();

 private:
  uint8_t* memory_ = nullptr;
  ArchiveFile file_{-1};
  uint64_t offset_ = 0;
  uint64_t left_;
  TPKWAREZipCryptor* cryptor_;
  size_t chunkLimit_ = kReadChunk;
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

// An inflater error: reported as the wrong password for an encrypted entry, else with the
// inflater's own text.
[[noreturn]] inline void FailInflate(bool encrypted, const char* text) {
  if (encrypted) Fail(kWrongPassword);  // garbage after a lucky check byte, or damage
  Fail(text);
}

// Reads and checks the whole entry; `out` receives its bytes unless it is empty.
// An entry whose local header gives it more than `sizeLimit` bytes is not read (nothing is
// allocated for it) and the result is false; the central directory's size is not trusted
// for that, as the local header's is the one the read uses.
bool ReadEntry(const ArchiveFile& file, uint64_t fileSize, const CentralEntry& entry, std::string_view password,
               std::vector<uint8_t>& out, uint64_t sizeLimit = UINT64_MAX);

// The text a lookup compares for a directory record: its decoded name (as listed) with the
// ASCII letters A-Z in lower case. Two names match when their keys are equal.
std::string LookupKey(std::string_view rawName, uint16_t flags);

// `name` with the ASCII letters A-Z in lower case and nothing else changed.
std::string FoldAscii(std::string_view name);

}  // namespace vela::zipreader
