// Writes the content archive: entries deflated (stored when their content is compressed
// already: video, audio, pictures, web fonts, archives), encrypted with traditional PKWARE
// encryption, names in UTF-8 with flag bit 11; large entries carry a table of resume points
// in their central record, so that a reader can start inside them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace vela::pack {

struct ZipInput {
  std::string name;           // entry name with "/" between folders (UTF-8)
  std::string sourcePath;     // file to read the bytes from; empty: use `data`
  std::vector<uint8_t> data;  // bytes when sourcePath is empty
};

// Progress: bytes done, bytes in all.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Empty when `name` may be an entry name; otherwise why not: empty, absolute (a leading
// slash or backslash, or a drive letter "C:"), a folder ("x/"), a ".." segment (slash and
// backslash both count as separators), a NUL character.
std::string CheckEntryName(std::string_view name);

// Writes the archive of `inputs` to `outPath`, encrypted with `password` (empty: no
// encryption). Zip64 records are written where sizes or offsets need them. Every input is
// read twice (CRC first, so that the local header carries it and the encryption header's
// check byte is the CRC's high byte; then compressed). Names are checked with
// CheckEntryName, and two names that differ only in ASCII case are refused (the shell
// would only ever find the first). The archive appears at `outPath` whole or not at all.
Status WriteEncryptedZip(const std::vector<ZipInput>& inputs, const std::string& password, const std::string& outPath,
                         const ProgressFn& progress = {});

// The inputs of a folder (recursively, files only, sorted by name).
Result<std::vector<ZipInput>> CollectFolder(const std::string& folder);

// The entries of an existing (unencrypted) zip file, read with our reader, as inputs held
// in memory; folder entries are skipped; unsafe names and encrypted entries are errors.
Result<std::vector<ZipInput>> CollectZip(const std::string& zipPath);

}  // namespace vela::pack
