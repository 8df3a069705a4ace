// One archive entry read piece by piece, for entries too large to hold whole: the data is
// decrypted, inflated and its CRC-32 computed as the caller takes it. A stream can also give
// one range of the entry (Seek): it then starts at the nearest resume point at or before the
// range (see ZipSeek.h) instead of at the entry's first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "support/FileIo.h"

namespace vela {

namespace zipreader {
struct CentralEntry;
struct SeekTable;
class SeekPointStore;
}  // namespace zipreader

class ArchiveEntryStream {
 public:
  // Checks the entry's local header, encryption header and compression method, throwing
  // ArchiveError with the texts of a whole read. When they pass, the stream takes `file`.
  ArchiveEntryStream(UniqueFd& file, uint64_t fileSize, const zipreader::CentralEntry& entry,
                     std::string_view password);
  // The same for an archive of `fileSize` bytes at offset `base` of the file, with the
  // resume points known for the entry (may be null) and the store where points recorded
  // while reading are kept (may be null: none are recorded); `entryKey` names the entry in
  // that store.
  ArchiveEntryStream(UniqueFd& file, uint64_t base, uint64_t fileSize, const zipreader::CentralEntry& entry,
                     std::string_view password, std::shared_ptr<const zipreader::SeekTable> points,
                     std::shared_ptr<zipreader::SeekPointStore> store, uint64_t entryKey);
  ~ArchiveEntryStream();
  ArchiveEntryStream(const ArchiveEntryStream&) = delete;
  ArchiveEntryStream& operator=(const ArchiveEntryStream&) = delete;

  // The number of bytes the entry holds.
  uint64_t size() const;

  // Limits what Read gives to the bytes [offset, offset + length) of the entry. Only before
  // the first Read; throws std::out_of_range when the range does not lie inside the entry
  // (offset + length > size()) and std::logic_error after a Read. Without a Seek the stream
  // gives the whole entry.
  void Seek(uint64_t offset, uint64_t length);

  // The bytes Read has still to give of the range (or of the whole entry).
  uint64_t remaining() const;

  // Puts the next bytes of the entry or range (at most `max`, at least one while any are
  // left) into `buffer` and returns how many; 0 once all were given. Damage found on the
  // way throws ArchiveError with the text of a whole read; so does a wrong CRC-32, checked
  // before the call that produces the last byte returns, so a damaged entry is never given
  // out complete. The CRC-32 is checked at every resume point with a known CRC that the
  // read passes and at the entry's end; before the call that gives a range's last byte
  // returns, the read goes on (without giving out more) to the next such point when it is
  // at most kRangeCheckReach bytes further. After an error every call throws it again.
  size_t Read(uint8_t* buffer, size_t max);

  // How far beyond a range's last byte the read goes on to reach a CRC check.
  static constexpr uint64_t kRangeCheckReach = uint64_t{8} << 20;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vela
