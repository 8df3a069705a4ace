#include "content/ZipEntryStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "content/ZipEntryData.h"
#include "content/ZipReadAhead.h"
#include "content/ZipSeek.h"

namespace vela {

using namespace zipreader;

namespace {
// The file is read in pieces of this size: with the inflater's window and the server's
// send buffer it bounds what one streamed entry holds in memory. Bytes before a range are
// produced into a scratch buffer of the same size.
constexpr size_t kStreamChunk = size_t{256} << 10;
constexpr size_t kWindowSize = size_t{1} << MAX_WBITS;
}  // namespace

struct ArchiveEntryStream::State {
  UniqueFd file;
  uint64_t base = 0;      // file offset of the archive
  uint64_t fileSize = 0;  // the archive's length
  Buffer header;
  TPKWAREZipCryptor cryptor;
  LocalEntry local;
  uint32_t startKeys[3] = {0, 0, 0};  // the keys after the encryption header
  std::shared_ptr<const SeekTable> table;
  std::shared_ptr<SeekPointStore> store;
  uint64_t entryKey = 0;

  std::optional<Inflater> inflater;
  Buffer chunk;           // compressed bytes handed to the inflater
  size_t chunkLen = 0;    // of them
  uint64_t chunkPos = 0;  // data offset of chunk[0]
  uint32_t chunkKeys[3] = {0, 0, 0};
  uint64_t prevChunkPos = 0;  // the chunk before it
  uint32_t prevChunkKeys[3] = {0, 0, 0};
  uint64_t cipherPos = 0;  // next data byte to read from the file
  Buffer scratch;          // bytes produced but not given out

  uint32_t crc = 0;       // CRC-32 of [0, produced)
  uint64_t produced = 0;  // uncompressed offset reached
  uint64_t rangeStart = 0;
  uint64_t rangeLength = 0;
  uint64_t given = 0;  // bytes of the range given out
  bool started = false;
  size_t nextCheck = 0;  // first point of `table` beyond `produced`

  bool recording = false;  // recording points beyond the last known one
  uint64_t lastPointIn = 0;
  uint64_t lastPointOut = 0;
  std::vector<SeekPoint> pending;
  std::string failure;  // the error once one was raised
  // Decrypts the stretches between the known points ahead of this reader (declared after
  // `file`, so it goes before the descriptor closes).
  std::unique_ptr<ReadAhead> ahead;

  size_t PointCount() const { return table ? table->points.size() : 0; }
  // The next offset where the CRC-32 is known: a point, or the entry's end.
  uint64_t CheckAt() const { return nextCheck < PointCount() ? table->points[nextCheck].outPos : local.size; }
  uint32_t CheckCrc() const { return nextCheck < PointCount() ? table->points[nextCheck].crc : local.expectedCrc; }

  // Resumes at the last point at or before the range's start.
  void Start() {
    const SeekPoint* from = nullptr;
    if (table) {
      const auto& points = table->points;
      const auto after = std::upper_bound(points.begin(), points.end(), rangeStart,
                                          [](uint64_t at, const SeekPoint& p) { return at < p.outPos; });
      nextCheck = static_cast<size_t>(after - points.begin());
      if (after != points.begin()) from = &*(after - 1);
    }
    recording = store && !(table && table->complete) && nextCheck == PointCount();
    // Where the keys are known ahead (and none are recorded on the way), the stretches
    // between the points are decrypted on the pool's threads ahead of this reader.
    if (local.encrypted && !recording && ReadAheadThreads() > 0) PlanReadAhead(from);
    if (!from) {
      cryptor.SetKeys(startKeys);
      return;
    }
    cryptor.SetKeys(from->keys);
    cipherPos = from->cipherPos;
    produced = from->outPos;
    crc = from->crc;
    lastPointIn = from->inPos;
    lastPointOut = from->outPos;
    if (!inflater) return;
    z_stream& zs = inflater->stream();
    // The bytes between where the keys hold and where the inflater starts are decrypted
    // and dropped; a point inside a byte takes that byte's remaining bits first.
    uint64_t skip = from->inPos - from->cipherPos;
    FillChunk();
    while (skip >= chunkLen && cipherPos < local.compressed) {
      skip -= chunkLen;
      FillChunk();
    }
    if (skip > zs.avail_in) FailInflate(local.encrypted, kStreamRead);
    zs.next_in += skip;
    zs.avail_in -= static_cast<uInt>(skip);
    if (from->bits) {
      if (zs.avail_in == 0) FillChunk();
      if (zs.avail_in == 0) FailInflate(local.encrypted, kStreamRead);
      const int value = *zs.next_in >> (8 - from->bits);
      ++zs.next_in;
      --zs.avail_in;
      if (inflatePrime(&zs, from->bits, value) != Z_OK) FailInflate(local.encrypted, kStreamRead);
    }
    if (!from->window.empty() &&
        inflateSetDictionary(&zs, from->window.data(), static_cast<uInt>(from->window.size())) != Z_OK)
      FailInflate(local.encrypted, kStreamRead);
  }

  // The stretches from `from` (or the data's start) to the first point at or after the
  // range's end, or to the data's end; it stops before a stretch too long to hold.
  void PlanReadAhead(const SeekPoint* from) {
    std::vector<CipherStretch> stretches;
    CipherStretch next;
    next.start = from ? from->cipherPos : 0;
    std::memcpy(next.keys, from ? from->keys : startKeys, sizeof next.keys);
    const uint64_t rangeEnd = rangeStart + rangeLength;
    bool reachedEnd = false;
    for (size_t i = nextCheck; i < PointCount() && !reachedEnd; ++i) {
      const SeekPoint& p = table->points[i];
      if (p.cipherPos <= next.start) continue;  // several points in one chunk: the first holds
      if (p.cipherPos - next.start > kMaxReadAheadStretch) break;
      next.end = p.cipherPos;
      stretches.push_back(next);
      next.start = p.cipherPos;
      std::memcpy(next.keys, p.keys, sizeof next.keys);
      reachedEnd = p.outPos >= rangeEnd;
    }
    const bool lastFits = local.compressed > next.start && local.compressed - next.start <= kMaxReadAheadStretch;
    if (!reachedEnd && lastFits) {
      next.end = local.compressed;
      stretches.push_back(next);  // to the data's end: the keys after it are never needed
    }
    if (stretches.size() < 2) return;  // nothing to do ahead of the reader
    const uint32_t* endKeys = next.keys;
    ahead = std::make_unique<ReadAhead>(ArchiveFile(file.get(), base, fileSize), local.offset, std::move(stretches),
                                        endKeys);
  }

  void ReadCipher(uint8_t* buffer, size_t size) {
    if (ahead && cipherPos < ahead->end()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, ahead->end() - cipherPos));
      ahead->Read(cipherPos, buffer, n);
      cipherPos += n;
      buffer += n;
      size -= n;
      if (cipherPos == ahead->end()) cryptor.SetKeys(ahead->endKeys());
      if (size == 0) return;
    }
    ReadOrFail(ArchiveFile(file.get(), base, fileSize), buffer, size, local.offset + cipherPos);
    if (local.encrypted) cryptor.Decrypt(buffer, size);
    cipherPos += size;
  }

  // Reads and decrypts the next piece of compressed data for the inflater.
  void FillChunk() {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kStreamChunk, local.compressed - cipherPos));
    prevChunkPos = chunkPos;
    std::memcpy(prevChunkKeys, chunkKeys, sizeof chunkKeys);
    chunkPos = cipherPos;
    cryptor.GetKeys(chunkKeys);
    if (chunk.size() < kStreamChunk) chunk.Allocate(kStreamChunk);
    ReadCipher(chunk.data(), n);
    chunkLen = n;
    z_stream& zs = inflater->stream();
    zs.next_in = chunk.data();
    zs.avail_in = static_cast<uInt>(n);
  }

  // Takes `n` produced bytes into the CRC-32 and checks it at a point or the entry's end.
  void Account(const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    crc = static_cast<uint32_t>(crc32_z(crc, bytes, n));
    produced += n;
    while (produced == CheckAt()) {
      if (crc != CheckCrc()) Fail(local.encrypted ? kWrongPassword : kReadError);
      if (nextCheck == PointCount()) {
        Finish();
        return;
      }
      ++nextCheck;
    }
  }

  // The entry was read to its end with the right CRC-32: the points recorded on the way
  // are proven and kept.
  void Finish() {
    if (!recording || pending.empty()) return;
    auto kept = std::make_shared<SeekTable>();
    if (table) kept->points = table->points;
    for (SeekPoint& p : pending) kept->points.push_back(std::move(p));
    pending.clear();
    store->Put(entryKey, std::move(kept));
  }

  size_t Stored(uint8_t* buffer, size_t want) {
    if (recording)
      want = static_cast<size_t>(std::min<uint64_t>(want, lastPointIn + kStoredRecordInterval - cipherPos));
    ReadCipher(buffer, want);
    Account(buffer, want);
    if (recording && cipherPos - lastPointIn >= kStoredRecordInterval && produced < local.size) {
      SeekPoint p;
      p.cipherPos = p.inPos = cipherPos;
      cryptor.GetKeys(p.keys);
      p.outPos = produced;
      p.crc = crc;
      pending.push_back(std::move(p));
      lastPointIn = cipherPos;
    }
    return want;
  }

  // A deflate block ends here: a point with the bit position and the window.
  void RecordDeflatePoint() {
    z_stream& zs = inflater->stream();
    const uint64_t consumed = chunkPos + (chunkLen - zs.avail_in);
    SeekPoint p;
    p.bits = static_cast<uint8_t>(zs.data_type & 7);
    p.inPos = consumed - (p.bits ? 1 : 0);
    const bool inChunk = p.inPos >= chunkPos;
    p.cipherPos = inChunk ? chunkPos : prevChunkPos;
    std::memcpy(p.keys, inChunk ? chunkKeys : prevChunkKeys, sizeof p.keys);
    p.outPos = produced;
    p.crc = crc;
    p.window.resize(kWindowSize);
    uInt length = static_cast<uInt>(kWindowSize);
    if (inflateGetDictionary(&zs, p.window.data(), &length) != Z_OK) return;
    p.window.resize(length);
    p.window.shrink_to_fit();
    pending.push_back(std::move(p));
    lastPointIn = consumed;
    lastPointOut = produced;
  }

  size_t Inflate(uint8_t* buffer, size_t want) {
    z_stream& zs = inflater->stream();
    zs.next_out = buffer;
    zs.avail_out = static_cast<uInt>(want);
    while (zs.avail_out > 0) {
      if (zs.avail_in == 0 && cipherPos < local.compressed) FillChunk();
      const uint64_t consumed = chunkPos + (chunkLen - zs.avail_in);
      const bool pointDue = recording && (consumed - lastPointIn >= kDeflatedRecordInterval ||
                                          produced - lastPointOut >= kDeflatedRecordOutput);
      const uInt room = zs.avail_out;
      const int rc = inflate(&zs, pointDue ? Z_BLOCK : Z_NO_FLUSH);
      const size_t made = room - zs.avail_out;
      Account(zs.next_out - made, made);
      if (rc == Z_STREAM_END) {
        // the data ends before the size it announced
        if (zs.avail_out > 0) FailInflate(local.encrypted, kStreamRead);
        break;
      }
      if (rc == Z_BUF_ERROR) {
        // the input ran out before the size it announced
        if (zs.avail_in == 0 && cipherPos >= local.compressed) FailInflate(local.encrypted, kStreamRead);
        continue;
      }
      if (rc != Z_OK) FailInflate(local.encrypted, zs.msg ? zs.msg : zError(rc));
      if (pointDue && (zs.data_type & 128) != 0 && (zs.data_type & 64) == 0 && produced < local.size)
        RecordDeflatePoint();
    }
    return want - zs.avail_out;
  }

  // Produces up to `want` bytes (at least one while any are left), never past the next
  // CRC check.
  size_t Produce(uint8_t* buffer, size_t want) {
    want = static_cast<size_t>(std::min<uint64_t>({want, CheckAt() - produced, std::numeric_limits<uInt>::max()}));
    return inflater ? Inflate(buffer, want) : Stored(buffer, want);
  }

  // Produces and drops the bytes up to `until`.
  void Skip(uint64_t until) {
    if (produced < until && scratch.size() < kStreamChunk) scratch.Allocate(kStreamChunk);
    while (produced < until)
      Produce(scratch.data(), static_cast<size_t>(std::min<uint64_t>(kStreamChunk, until - produced)));
  }
};

ArchiveEntryStream::ArchiveEntryStream(UniqueFd& file, uint64_t fileSize, const CentralEntry& entry,
                                       std::string_view password)
    : ArchiveEntryStream(file, 0, fileSize, entry, password, nullptr, nullptr, 0) {}

ArchiveEntryStream::ArchiveEntryStream(UniqueFd& file, uint64_t base, uint64_t fileSize, const CentralEntry& entry,
                                       std::string_view password, std::shared_ptr<const SeekTable> points,
                                       std::shared_ptr<SeekPointStore> store, uint64_t entryKey)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.local =
      OpenLocalEntry(ArchiveFile(file.get(), base, fileSize), fileSize, entry, password, false, s.header, s.cryptor);
  s.base = base;
  s.fileSize = fileSize;
  s.cryptor.GetKeys(s.startKeys);
  s.file = std::move(file);
  if (s.local.method == 8) s.inflater.emplace();
  // Points that do not fit the local header's sizes belong to another entry, and in a
  // stored entry a point's data offset is its uncompressed offset: others are not used.
  if (points && !points->points.empty()) {
    const SeekPoint& last = points->points.back();
    const bool fits = last.inPos <= s.local.compressed && last.outPos <= s.local.size;
    const bool stored = std::all_of(points->points.begin(), points->points.end(),
                                    [](const SeekPoint& p) { return p.inPos == p.outPos && p.window.empty(); });
    if (!fits || (s.local.method == 0 && !stored)) points = nullptr;
  }
  s.table = std::move(points);
  s.store = std::move(store);
  s.entryKey = entryKey;
  s.rangeLength = s.local.size;
}

ArchiveEntryStream::~ArchiveEntryStream() = default;

uint64_t ArchiveEntryStream::size() const { return state_->local.size; }

void ArchiveEntryStream::Seek(uint64_t offset, uint64_t length) {
  State& s = *state_;
  if (s.started) throw std::logic_error("Seek after Read");
  if (offset > s.local.size || length > s.local.size - offset) throw std::out_of_range("range outside the entry");
  s.rangeStart = offset;
  s.rangeLength = length;
}

uint64_t ArchiveEntryStream::remaining() const { return state_->rangeLength - state_->given; }

size_t ArchiveEntryStream::Read(uint8_t* buffer, size_t max) {
  State& s = *state_;
  if (!s.failure.empty()) throw ArchiveError(s.failure);
  const size_t want = static_cast<size_t>(std::min<uint64_t>({s.rangeLength - s.given, max}));
  if (want == 0) return 0;
  try {
    if (!s.started) {
      s.started = true;
      s.Start();
      s.Skip(s.rangeStart);
    }
    const size_t made = s.Produce(buffer, want);
    s.given += made;
    // Before the range's last byte goes out, the read goes on to the next CRC check when
    // it is near enough.
    if (s.given == s.rangeLength && s.produced < s.local.size && s.CheckAt() - s.produced <= kRangeCheckReach)
      s.Skip(s.CheckAt());
    return made;
  } catch (const ArchiveError& e) {
    s.failure = e.what();
    throw;
  }
}

}  // namespace vela
