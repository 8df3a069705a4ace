// The resource table (docs/resources.md). The reader of a program file's resources is the
// operating-system layer's (os/posix/ResourceSection.cpp for ELF files, os/win32/ for PE).
#include "support/Resources.h"

#include <cstring>
#include <set>
#include <utility>

#include "support/CodePage.h"
#include "support/LittleEndian.h"

namespace vela {
namespace {

// The first four bytes of a table. ParseResourceTable compares them before it reads any other
// field.
constexpr uint8_t kMagic[4] = {'V', 'R', 'S', 'C'};
constexpr uint16_t kFormatVersion = 1;
// Magic (4 bytes), version (2), two zero bytes, record count (4) and table size (4).
constexpr size_t kHeaderSize = 16;
// type, name length, data offset, data size; the name follows the length.
constexpr size_t kRecordFixedSize = 12;
// BuildResourceTable starts each entry's data at a multiple of 4 from the table start;
// ParseResourceTable accepts any offset.
constexpr size_t kDataAlignment = 4;

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), no zero byte.
bool IsValidName(std::string_view name) {
  // The length is stored in 16 bits, which sets the upper limit.
  if (name.empty() || name.size() > 0xFFFF) return false;
  size_t i = 0;
  while (i < name.size()) {
    auto c = static_cast<uint8_t>(name[i]);
    if (c == 0) return false;
    const size_t len = Utf8SequenceLength(name, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Works in two passes, because a data offset can only be checked once the end of the directory is
// known. Bytes after the stated table size are ignored, and one bad record rejects the whole
// table.
std::optional<std::vector<ResourceEntry>> ParseResourceTable(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kHeaderSize) return std::nullopt;
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return std::nullopt;
  if (LoadLe16(data + 4) != kFormatVersion) return std::nullopt;
  const uint32_t count = LoadLe32(data + 8);
  const uint32_t tableSize = LoadLe32(data + 12);
  if (tableSize < kHeaderSize || tableSize > size) return std::nullopt;
  // Every record takes at least kRecordFixedSize + 1 bytes; this bounds the count before
  // anything is reserved.
  if (count > (tableSize - kHeaderSize) / (kRecordFixedSize + 1)) return std::nullopt;

  struct Record {
    uint16_t type;
    std::string name;
    uint32_t offset, size;
  };
  std::vector<Record> records;
  records.reserve(count);
  size_t pos = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    // pos never passes tableSize, so this unsigned difference cannot wrap.
    if (tableSize - pos < 4) return std::nullopt;
    const uint16_t type = LoadLe16(data + pos);
    const uint16_t nameLength = LoadLe16(data + pos + 2);
    pos += 4;
    // One check covers the name and the two 32-bit fields behind it.
    if (tableSize - pos < static_cast<size_t>(nameLength) + 8) return std::nullopt;
    std::string name(reinterpret_cast<const char*>(data + pos), nameLength);
    if (!IsValidName(name)) return std::nullopt;
    pos += nameLength;
    const uint32_t offset = LoadLe32(data + pos);
    const uint32_t length = LoadLe32(data + pos + 4);
    pos += 8;
    records.push_back({type, std::move(name), offset, length});
  }
  const size_t directoryEnd = pos;
  std::vector<ResourceEntry> entries;
  entries.reserve(records.size());
  for (Record& r : records) {
    // Data lies after the directory and inside the table (64-bit sums cannot overflow).
    if (r.offset < directoryEnd || static_cast<uint64_t>(r.offset) + r.size > tableSize) return std::nullopt;
    ResourceEntry entry;
    // A type number outside the enum is kept as it is, not refused.
    entry.type = static_cast<ResourceType>(r.type);
    entry.name = std::move(r.name);
    entry.data.assign(data + r.offset, data + r.offset + r.size);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Status CheckResourceEntries(const std::vector<ResourceEntry>& entries) {
  // The views point into the names of `entries`, which stay unchanged during the check.
  std::set<std::pair<uint16_t, std::string_view>> seen;
  // Counts an upper bound in 64 bits: each entry adds a full 4 bytes for padding, though at most 3
  // are used. A 7-byte name with 5 data bytes adds 12 + 7 + 5 + 4 = 28.
  uint64_t total = kHeaderSize;
  for (const ResourceEntry& e : entries) {
    if (!IsValidName(e.name))
      return Error{"resource name \"" + e.name + "\" is not 1 to 65535 bytes of UTF-8 without zero bytes"};
    if (!seen.emplace(static_cast<uint16_t>(e.type), e.name).second)
      return Error{"resource \"" + e.name + "\" appears twice with the same type"};
    total += kRecordFixedSize + e.name.size() + e.data.size() + kDataAlignment;
  }
  if (total > 0xFFFFFFFFull) return Error{"the resources do not fit in one table (4 GiB)"};
  return Status::Ok();
}

// Writes the directory with zero offsets, then appends the data and fills the offsets in. One
// entry "VERSION" with 16 data bytes: the directory ends at 16 + 12 + 7 = 35, the data starts at
// 36 and the table size is 52. No entries give a bare 16-byte header, unlike the empty result of a
// refusal.
std::vector<uint8_t> BuildResourceTable(const std::vector<ResourceEntry>& entries) {
  if (!CheckResourceEntries(entries).ok()) return {};
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  AppendLe16(out, kFormatVersion);
  // Fills bytes 6 and 7, so that the count lands at 8, where the parser reads it.
  AppendLe16(out, 0);
  AppendLe32(out, static_cast<uint32_t>(entries.size()));
  AppendLe32(out, 0);  // table size, set at the end
  // Positions rather than pointers, since `out` may reallocate as it grows.
  std::vector<size_t> offsetFields;
  offsetFields.reserve(entries.size());
  for (const ResourceEntry& e : entries) {
    AppendLe16(out, static_cast<uint16_t>(e.type));
    AppendLe16(out, static_cast<uint16_t>(e.name.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    offsetFields.push_back(out.size());
    AppendLe32(out, 0);
    AppendLe32(out, static_cast<uint32_t>(e.data.size()));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    while (out.size() % kDataAlignment != 0) out.push_back(0);
    // Stored after the padding, so it names the first data byte; an entry without data still gets
    // an offset past the directory, as the parser demands.
    StoreLe32(out.data() + offsetFields[i], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
  }
  StoreLe32(out.data() + 12, static_cast<uint32_t>(out.size()));
  return out;
}

// Each 32-bit word holds two numbers, upper half first: 0x00010002 and 0x00030004 give 1.2.3.4.
// Bytes 4 to 7 are not looked at.
std::optional<std::array<uint16_t, 4>> ParseVersionRecord(const std::vector<uint8_t>& record) {
  if (record.size() < 16 || LoadLe32(record.data()) != kVersionSignature) return std::nullopt;
  const uint32_t high = LoadLe32(record.data() + 8);
  const uint32_t low = LoadLe32(record.data() + 12);
  return std::array<uint16_t, 4>{static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high),
                                 static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low)};
}

}  // namespace vela
