// One archive entry read piece by piece, for entries too large to hold whole: the data is
// decrypted, inflated and its CRC-32 computed as the caller takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "support/FileIo.h"

namespace vela {

namespace zipreader {
struct CentralEntry;
}

class ArchiveEntryStream {
 public:
  // Checks the entry's local header, encryption header and compression method, throwing
  // ArchiveError with the texts of a whole read. When they pass, the stream takes `file`.
  ArchiveEntryStream(UniqueFd& file, uint64_t fileSize, const zipreader::CentralEntry& entry,
                     std::string_view password);
  ~ArchiveEntryStream();
  ArchiveEntryStream(const ArchiveEntryStream&) = delete;
  ArchiveEntryStream& operator=(const ArchiveEntryStream&) = delete;

  // The number of bytes the entry holds.
  uint64_t size() const;

  // Puts the next bytes of the entry (at most `max`, at least one while any are left) into
  // `buffer` and returns how many; 0 once all size() bytes were given. Damage found on the
  // way throws ArchiveError with the text of a whole read; so does a wrong CRC-32, checked
  // before the call that produces the last byte returns, so a damaged entry is never given
  // out complete. After an error every call throws it again.
  size_t Read(uint8_t* buffer, size_t max);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vela
