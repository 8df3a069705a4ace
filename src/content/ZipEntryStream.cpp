#include "content/ZipEntryStream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "content/ZipEntryData.h"

namespace vela {

using namespace zipreader;

namespace {
// The file is read in pieces of this size: with the inflater's window and the server's
// send buffer it bounds what one streamed entry holds in memory.
constexpr size_t kStreamChunk = size_t{256} << 10;
}  // namespace

struct ArchiveEntryStream::State {
  UniqueFd file;
  Buffer header;
  TPKWAREZipCryptor cryptor;
  LocalEntry local;
  std::optional<DataSource> source;
  std::optional<Inflater> inflater;
  uint32_t crc = 0;
  uint64_t produced = 0;
  std::string failure;  // the error once one was raised

  size_t Stored(uint8_t* buffer, size_t want) {
    source->Read(buffer, want);
    return want;
  }

  size_t Inflate(uint8_t* buffer, size_t want) {
    z_stream& zs = inflater->stream();
    zs.next_out = buffer;
    zs.avail_out = static_cast<uInt>(want);
    while (zs.avail_out > 0) {
      if (zs.avail_in == 0 && source->left() > 0) {
        const std::span<const uint8_t> chunk = source->Next();
        zs.next_in = const_cast<Bytef*>(chunk.data());
        zs.avail_in = static_cast<uInt>(chunk.size());
      }
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // the data ends before the size it announced
        if (zs.avail_out > 0) FailInflate(local.encrypted, kStreamRead);
        break;
      }
      if (rc == Z_BUF_ERROR) {
        // the input ran out before the size it announced
        if (zs.avail_in == 0 && source->left() == 0) FailInflate(local.encrypted, kStreamRead);
        continue;
      }
      if (rc != Z_OK) FailInflate(local.encrypted, zs.msg ? zs.msg : zError(rc));
    }
    return want - zs.avail_out;
  }
};

ArchiveEntryStream::ArchiveEntryStream(UniqueFd& file, uint64_t fileSize, const CentralEntry& entry,
                                       std::string_view password)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.local = OpenLocalEntry(file.get(), fileSize, entry, password, false, s.header, s.cryptor);
  s.file = std::move(file);
  s.source.emplace(s.file.get(), s.local.offset, s.local.compressed, s.local.encrypted ? &s.cryptor : nullptr,
                   kStreamChunk);
  if (s.local.method == 8) s.inflater.emplace();
}

ArchiveEntryStream::~ArchiveEntryStream() = default;

uint64_t ArchiveEntryStream::size() const { return state_->local.size; }

size_t ArchiveEntryStream::Read(uint8_t* buffer, size_t max) {
  State& s = *state_;
  if (!s.failure.empty()) throw ArchiveError(s.failure);
  const uint64_t left = s.local.size - s.produced;
  const size_t want = static_cast<size_t>(std::min<uint64_t>({left, max, std::numeric_limits<uInt>::max()}));
  if (want == 0) return 0;
  try {
    const size_t made = s.inflater ? s.Inflate(buffer, want) : s.Stored(buffer, want);
    s.crc = static_cast<uint32_t>(crc32_z(s.crc, buffer, made));
    s.produced += made;
    if (s.produced == s.local.size && s.crc != s.local.expectedCrc)
      Fail(s.local.encrypted ? kWrongPassword : kReadError);
    return made;
  } catch (const ArchiveError& e) {
    s.failure = e.what();
    throw;
  }
}

}  // namespace vela
