/*
 * Keeps resume points for archive entries in memory and converts the packer's tables to and from
 * an extra field. The store pairs a recency list with a map of iterators into it, both guarded by
 * one mutex along with the byte total. Parsing walks the extra fields, decrypts the matching one
 * and rejects the whole table if a check fails. Encoding writes the same layout in reverse order
 * of those steps: records, checksum, encryption, then the id and length.
 */
#include "content/ZipSeek.h"

#include <zlib.h>

#include <algorithm>

#include "content/ZipArchive.h"
#include "support/CodePage.h"
#include "support/LittleEndian.h"

namespace vela::zipreader {
namespace {

// The field's data: [12-byte encryption header when encrypted] then, encrypted with it,
// version (1 byte), flags (1 byte, 0), reserved (2 bytes), count (4 bytes), count records
// of inPos (8), outPos (8), key0..key2 (3 x 4), CRC-32 before the point (4), and the
// CRC-32 of everything before it (4).
constexpr uint8_t kTableVersion = 1;
constexpr size_t kHeadSize = 8;
constexpr size_t kRecordSize = 32;
constexpr size_t kEncryptionHeader = 12;

}  // namespace

// Counts reserved capacity rather than used elements, so the limit applies to what the vectors
// actually hold.
size_t SeekTable::memory() const {
  size_t total = sizeof(SeekTable) + points.capacity() * sizeof(SeekPoint);
  for (const SeekPoint& p : points) total += p.window.capacity();
  return total;
}

std::shared_ptr<const SeekTable> SeekPointStore::Find(uint64_t entryKey) {
  std::lock_guard lock(mutex_);
  const auto it = slots_.find(entryKey);
  if (it == slots_.end()) return nullptr;
  // Splicing moves the node without invalidating iterators, so the one held in slots_ stays
  // correct. The returned pointer keeps the table alive even if its slot is evicted later.
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->table;
}

void SeekPointStore::Put(uint64_t entryKey, std::shared_ptr<SeekTable> table) {
  // Thinned before it is shared: keep every second point until the table fits.
  while (table->memory() > limit_ && !table->points.empty()) {
    std::vector<SeekPoint> kept;
    // Starting at index 1 makes the list shrink on every pass, so the loop ends: 5 points become
    // 2, then 1, then 0.
    for (size_t i = 1; i < table->points.size(); i += 2) kept.push_back(std::move(table->points[i]));
    table->points = std::move(kept);
  }
  const size_t memory = table->memory();
  std::lock_guard lock(mutex_);
  // The old table leaves the total first, so replacing an entry doesn't evict others to make room
  // for both.
  if (const auto it = slots_.find(entryKey); it != slots_.end()) {
    used_ -= it->second->memory;
    lru_.erase(it->second);
    slots_.erase(it);
  }
  while (!lru_.empty() && used_ + memory > limit_) {
    used_ -= lru_.back().memory;
    slots_.erase(lru_.back().key);
    lru_.pop_back();
  }
  lru_.push_front(Slot{entryKey, std::move(table), memory});
  slots_[entryKey] = lru_.begin();
  used_ += memory;
}

size_t SeekPointStore::memory() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::shared_ptr<SeekTable> ParseSeekTableExtra(const uint8_t* extra, size_t extraLength, std::string_view password,
                                               bool encrypted, uint64_t compressed, uint64_t size) {
  if (!extra) return nullptr;
  size_t pos = 0;
  while (extraLength - pos >= 4) {
    const uint16_t id = LoadLe16(extra + pos);
    const size_t length = LoadLe16(extra + pos + 2);
    pos += 4;
    // pos never passes extraLength, so the subtraction cannot wrap around.
    if (extraLength - pos < length) return nullptr;
    if (id != kSeekTableExtraId) {
      pos += length;
      continue;
    }
    std::vector<uint8_t> data(extra + pos, extra + pos + length);
    size_t at = 0;
    if (encrypted) {
      if (data.size() < kEncryptionHeader) return nullptr;
      TPKWAREZipCryptor cryptor;
      cryptor.Init(AnsiIsUtf8() ? std::string(password) : Utf8ToAnsi(password), false);
      // The 12 header bytes must be decrypted too, because they advance the cipher's keys to the
      // state the body was encrypted with.
      cryptor.Decrypt(data.data(), data.size());
      at = kEncryptionHeader;
    }
    const size_t body = data.size() - at;
    if (body < kHeadSize + 4) return nullptr;
    const uint8_t* b = data.data() + at;
    const uint32_t count = LoadLe32(b + 4);
    // The count is capped before it is multiplied, and the size must match exactly: 2 points need
    // 8 + 64 + 4 = 76 bytes.
    if (b[0] != kTableVersion || count > kMaxPackedSeekPoints || body != kHeadSize + count * kRecordSize + 4)
      return nullptr;
    if (static_cast<uint32_t>(crc32_z(0, b, body - 4)) != LoadLe32(b + body - 4)) return nullptr;
    auto table = std::make_shared<SeekTable>();
    table->complete = true;
    // Starting from zero also rejects a first point at offset 0.
    uint64_t lastIn = 0, lastOut = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* r = b + kHeadSize + i * kRecordSize;
      SeekPoint p;
      p.inPos = p.cipherPos = LoadLe64(r);
      p.outPos = LoadLe64(r + 8);
      for (size_t k = 0; k < 3; ++k) p.keys[k] = LoadLe32(r + 16 + 4 * k);
      p.crc = LoadLe32(r + 28);
      // Points lie inside the entry, in increasing order.
      if (p.inPos <= lastIn || p.outPos <= lastOut || p.inPos > compressed || p.outPos > size) return nullptr;
      lastIn = p.inPos;
      lastOut = p.outPos;
      table->points.push_back(std::move(p));
    }
    return table;
  }
  return nullptr;
}

std::vector<uint8_t> EncodeSeekTableExtra(const std::vector<SeekPoint>& points, std::string_view password,
                                          const uint8_t randomHeader[12]) {
  std::vector<uint8_t> body;
  body.push_back(kTableVersion);
  body.push_back(0);
  AppendLe(body, 0, 2);
  AppendLe(body, points.size(), 4);
  for (const SeekPoint& p : points) {
    AppendLe(body, p.inPos, 8);
    AppendLe(body, p.outPos, 8);
    for (uint32_t key : p.keys) AppendLe(body, key, 4);
    AppendLe(body, p.crc, 4);
  }
  AppendLe(body, static_cast<uint32_t>(crc32_z(0, body.data(), body.size())), 4);
  std::vector<uint8_t> data;
  if (!password.empty()) {
    data.assign(randomHeader, randomHeader + kEncryptionHeader);
    data.insert(data.end(), body.begin(), body.end());
    TPKWAREZipCryptor cryptor;
    cryptor.Init(password, true);
    cryptor.Encrypt(data.data(), data.size());
  } else {
    data = std::move(body);
  }
  std::vector<uint8_t> field;
  AppendLe(field, kSeekTableExtraId, 2);
  // The length has only two bytes. At 2000 points, the encrypted data takes 12 + 8 + 64000 + 4 =
  // 64024 bytes, which still fits; callers must respect that maximum.
  AppendLe(field, data.size(), 2);
  field.insert(field.end(), data.begin(), data.end());
  return field;
}

}  // namespace vela::zipreader
