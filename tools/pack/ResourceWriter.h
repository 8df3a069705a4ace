// Replaces the ".rsrc" section of a copy of the shell with a new resource table.
#pragma once

#include <string>
#include <vector>

#include "support/Resources.h"
#include "support/Result.h"

namespace vela::pack {

// Copies the ELF file `templatePath` to `outPath` with its ".rsrc" section holding
// exactly `entries` (the section is added when the template has none).
Status WriteResourceSection(const std::string& templatePath, const std::string& outPath,
                            const std::vector<ResourceEntry>& entries);

// A version record with the signature 0xFEEF04BD and the four numbers a.b.c.d.
std::vector<uint8_t> MakeVersionRecord(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

}  // namespace vela::pack
