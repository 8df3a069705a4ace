// Appending the content archive and its 44-byte footer to a copy of the shell, and reading
// the footer back for inspection.
#pragma once

#include <cstdint>
#include <string>

#include "content/Payload.h"
#include "support/Result.h"

namespace vela::pack {

// Appends the bytes of `payloadPath` to `programPath`, then the footer that describes them.
// The packer puts the CRC-32 of the payload into `reserved` (see AppendPayloadWithCrc); the
// shell gives that field no meaning beyond the footer checksum, but an inspection can use it
// to tell a damaged payload. On failure the program file is cut back to its former size.
Status AppendPayload(const std::string& programPath, const std::string& payloadPath, uint32_t reserved);

// AppendPayload with the CRC-32 of the payload as `reserved`, computed while copying.
Status AppendPayloadWithCrc(const std::string& programPath, const std::string& payloadPath);

// The footer of a file and what the shell's extraction would make of it.
struct FooterReport {
  int64_t fileSize = 0;
  PayloadFooter footer;
  FooterCheck check = FooterCheck::kOk;
  std::string message;  // the shell's outcome line for `check`
  // Whether Reserved equals the CRC-32 of the payload bytes (only computed when check is
  // kOk; packages of other tools may keep anything there).
  bool reservedIsPayloadCrc = false;
};

// Reads the last 44 bytes of `path`. An error when the file cannot be read or is shorter
// than a footer (its text is then the shell's outcome line A2_1 or A2_2).
Result<FooterReport> ReadFooter(const std::string& path);

}  // namespace vela::pack
