// The payload appended to a packaged program, and its 44-byte footer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "startup/uOptions_Param.h"

namespace vela {

inline constexpr size_t kPayloadFooterSize = 44;
// {AF18A10A-9D98-DB13-8A90-A0D315A947A6} in the Windows in-memory layout.
inline constexpr std::array<uint8_t, 16> kPayloadMagic = {0x0A, 0xA1, 0x18, 0xAF, 0x98, 0x9D, 0x13, 0xDB,
                                                          0x8A, 0x90, 0xA0, 0xD3, 0x15, 0xA9, 0x47, 0xA6};

struct PayloadFooter {
  std::array<uint8_t, 16> Magic = kPayloadMagic;
  int64_t PayloadOffset = 0;
  int64_t PayloadSize = 0;
  uint32_t Reserved = 0;
  int64_t Checksum = 0;
};

// Sum of the first 32 footer bytes plus Reserved, in 64-bit arithmetic.
int64_t FooterChecksum(const PayloadFooter& footer);
std::array<uint8_t, kPayloadFooterSize> SerializeFooter(const PayloadFooter& footer);
PayloadFooter ParseFooter(const uint8_t* bytes);

// The checks of a footer against the size of the file that ends with it, in the order
// extraction applies them; the first failing one is reported.
enum class FooterCheck {
  kOk,
  kBadChecksum,     // A2_3
  kBadMagic,        // A2_4
  kSizeMismatch,    // A2_5: offset + size + 44 differs from the file size
  kEmptyPayload,    // A2_6: size not greater than 0
  kNegativeOffset,  // A2_7
  kBeyondEnd,       // A2_8: offset + size past the end of the file
};
// Overflow-checked arithmetic (no 64-bit wrap-around): a hostile footer cannot pass by overflow.
FooterCheck CheckFooter(const PayloadFooter& footer, int64_t fileSize);

// The outcome line of extraction for a footer check (kOk gives the success message A2_9).
std::string FooterCheckMessage(FooterCheck check);
// A2_1 for a missing source file, A2_2 for a file shorter than the footer.
std::string MissingSourceMessage(const std::string& sourcePath);
std::string FileTooSmallMessage();

// Reads the footer at the end of the file open at `fd`, `fileSize` bytes long, and checks
// it. kOk: `footer` tells where the payload lies. A file shorter than the footer, or one
// whose footer cannot be read, gives kBadChecksum (it carries no footer).
FooterCheck ReadPayloadFooter(int fd, int64_t fileSize, PayloadFooter& footer);

// Copies the payload of the program at `sourcePath` into `targetPath` (replaced as a
// whole by rename); an empty `targetPath` makes only the checks. `message` always
// receives one outcome line. Never throws.
bool ExtractPayload(const std::string& sourcePath, const std::string& targetPath, std::string& message);

// The start-up step: nothing when EX_is_URL; else the footer of the program at
// `programPath` is read and checked, with the outcome line of extraction. No copy is made:
// the web server reads the archive where it lies, inside the program file, so a large
// app costs no second copy of itself per user and no time at each start. A copy that an
// earlier version extracted into the per-program data folder (`appDataFolder`/temp/…/
// UI.zip) is removed once the program is found to carry its archive.
bool ExtractAppendedPayload(const OptionSet& options, const std::string& appDataFolder, const std::string& programPath,
                            std::string& message);
// The same for the running program: AppDataFolderPath() and CurrentProgram().path.
bool ExtractAppendedPayload(const OptionSet& options, std::string& message);

}  // namespace vela
