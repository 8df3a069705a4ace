#include "content/ZipEntryData.h"

#include <algorithm>
#include <cstring>

#include "support/CodePage.h"
#include "support/LittleEndian.h"

namespace vela::zipreader {
namespace {

constexpr size_t kEncryptionHeaderSize = 12;
// Entries of at most this many compressed bytes are read with their local header in one
// read; larger ones are read in chunks.
constexpr uint64_t kWholeEntryLimit = kReadChunk;
// How much longer than in the central directory the local header's name and extra field
// may be for that one read to hold the data (Info-ZIP's local time stamp field is 4 bytes
// longer than its central one); when they are longer still, the data is read separately.
constexpr size_t kLocalFieldSlack = 256;

}  // namespace

LocalEntry OpenLocalEntry(const ArchiveFile& file, uint64_t fileSize, const CentralEntry& entry,
                          std::string_view password, bool readDataToo, Buffer& block, TPKWAREZipCryptor& cryptor) {
  const uint64_t localOffset = entry.localHeaderOffset;
  if (localOffset > fileSize || fileSize - localOffset < kLocalHeaderSize) Fail(kStreamRead);
  // A small entry comes in one read with its local header, when that header's name and
  // extra field are not much longer than the central directory's.
  size_t blockSize = kLocalHeaderSize;
  if (readDataToo && entry.compressedSize <= kWholeEntryLimit) {
    const uint64_t wanted =
        kLocalHeaderSize + entry.rawName.size() + entry.extraLength + kLocalFieldSlack + entry.compressedSize;
    blockSize = static_cast<size_t>(std::min(wanted, fileSize - localOffset));
  }
  block.Allocate(blockSize);
  ReadOrFail(file, block.data(), blockSize, localOffset);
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
  LocalEntry out;
  out.expectedCrc = entry.crc32;
  out.compressed = entry.compressedSize;
  out.size = entry.uncompressedSize;
  out.method = entry.method;
  if ((localFlags & (1 << 3)) == 0) {
    out.expectedCrc = localCrc;
    out.compressed = LoadLe32(local + 18);
    out.size = LoadLe32(local + 22);
    if (out.compressed == 0xFFFFFFFF || out.size == 0xFFFFFFFF) {
      Buffer extra;
      const uint64_t extraStart = localOffset + kLocalHeaderSize + localNameLength;
      if (dataStart > fileSize) Fail(kStreamRead);
      const uint8_t* fields = extraStart + localExtraLength <= localOffset + blockSize
                                  ? block.data() + (extraStart - localOffset)
                                  : nullptr;
      if (!fields) {
        extra.Allocate(localExtraLength);
        ReadOrFail(file, extra.data(), localExtraLength, extraStart);
        fields = extra.data();
      }
      ApplyZip64Extra(fields, localExtraLength, out.size, out.compressed, nullptr);
    }
  }
  if (dataStart > fileSize || out.compressed > fileSize - dataStart) Fail(kStreamRead);
  // The data in the block read, or nullptr when it reaches past it.
  out.data = dataStart + out.compressed <= localOffset + blockSize ? block.data() + (dataStart - localOffset) : nullptr;
  out.offset = dataStart;

  out.encrypted = (entry.flags & 1) != 0;
  if (out.encrypted) {
    if (out.compressed < kEncryptionHeaderSize) Fail(kWrongPassword);
    uint8_t read[kEncryptionHeaderSize];
    uint8_t* header = out.data ? out.data : read;
    if (!out.data) ReadOrFail(file, header, kEncryptionHeaderSize, out.offset);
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
    out.offset += kEncryptionHeaderSize;
    out.compressed -= kEncryptionHeaderSize;
    if (out.data) out.data += kEncryptionHeaderSize;
  }
  if (entry.method != 0 && entry.method != 8)
    throw ArchiveError("Support for decompression method not registered: " + CompressionMethodName(entry.method));
  if (entry.method == 0 && out.size > out.compressed) Fail(out.encrypted ? kWrongPassword : kStreamRead);
  return out;
}

void DataSource::Read(uint8_t* buffer, size_t size) {
  if (size > left_) Fail(kStreamRead);
  if (memory_) {
    std::memcpy(buffer, memory_, size);
    memory_ += size;
  } else {
    ReadOrFail(file_, buffer, size, offset_);
    offset_ += size;
  }
  if (cryptor_) cryptor_->Decrypt(buffer, size);
  left_ -= size;
}

std::span<const uint8_t> DataSource::Next() {
  const size_t size = static_cast<size_t>(std::min<uint64_t>(left_, chunkLimit_));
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

}  // namespace vela::zipreader
