// Writes the content archive: every entry deflated, encrypted with traditional PKWARE
// encryption, names in UTF-8 with flag bit 11.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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

// Writes the archive of `inputs` to `outPath`, encrypted with `password` (empty: no
// encryption). Zip64 records are written where sizes or offsets need them.
Status WriteEncryptedZip(const std::vector<ZipInput>& inputs, const std::string& password, const std::string& outPath,
                         const ProgressFn& progress = {});

// The inputs of a folder (recursively, files only, sorted by name).
Result<std::vector<ZipInput>> CollectFolder(const std::string& folder);

// The entries of an existing (unencrypted) zip file, read with our reader, as inputs.
Result<std::vector<ZipInput>> CollectZip(const std::string& zipPath);

}  // namespace vela::pack
