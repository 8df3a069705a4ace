// Named resources carried in the program file: on Linux in its non-loaded ELF section
// ".rsrc" (the table format is described in docs/resources.md), on Windows as the PE
// file's own resources.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace vela {

inline constexpr char kResourceSectionName[] = ".rsrc";
// Names the build and the packer give to the version record and the main icon.
inline constexpr char kVersionResourceName[] = "VERSION";
inline constexpr char kMainIconResourceName[] = "MAINICON";
// Signature of a version record (first four bytes, little-endian).
inline constexpr uint32_t kVersionSignature = 0xFEEF04BD;

enum class ResourceType : uint16_t {
  RawData = 10,  // raw bytes ("User_Data", menu icons, styles)
  Icon = 14,     // PNG of the main icon ("MAINICON")
  Version = 16,  // version record: signature 0xFEEF04BD and four 16-bit numbers
};

struct ResourceEntry {
  ResourceType type = ResourceType::RawData;
  std::string name;
  std::vector<uint8_t> data;
};

// Parses a resource table (the bytes of the section). Nothing when the table is damaged.
std::optional<std::vector<ResourceEntry>> ParseResourceTable(const uint8_t* data, size_t size);

// Checks that a table can hold `entries`: every name is 1..65535 bytes of UTF-8 without a
// zero byte, no two entries share type and name, and the table stays below 4 GiB.
Status CheckResourceEntries(const std::vector<ResourceEntry>& entries);

// Serialises a resource table. Empty when CheckResourceEntries refuses the entries.
std::vector<uint8_t> BuildResourceTable(const std::vector<ResourceEntry>& entries);

// Reads the ".rsrc" section of an ELF file. Nothing when the file cannot be read, is not
// ELF, has no such section, or the table is damaged. On Windows: the raw-data resources
// named by text and the version resource's fixed block of a PE file; nothing when the file
// cannot be loaded as data.
std::optional<std::vector<ResourceEntry>> ReadResourceSection(const std::string& elfPath);

// One resource of the given name (exact) and type from the file's section; nothing when
// absent or unreadable.
std::optional<std::vector<uint8_t>> LoadResourceFromFile(const std::string& elfPath, std::string_view name,
                                                         ResourceType type);

// A reader of the resources of program files of another system: the packer registers the
// one for the Windows programs it packs, so that inspect, publish and a new build read what
// it wrote; the shell registers none. On Windows the system reads PE programs itself and a
// registered reader is not used.
struct ForeignProgramReader {
  // True when the file open as `fd` is of the reader's kind.
  bool (*recognises)(int fd, uint64_t fileSize) = nullptr;
  // Its resources as the program's resource functions name them; nothing when damaged.
  std::optional<std::vector<ResourceEntry>> (*read)(int fd, uint64_t fileSize) = nullptr;
  bool caselessNames = false;  // names compare regardless of case
};
void SetForeignProgramReader(ForeignProgramReader reader);

// The four numbers a.b.c.d of a version record (its file version); nothing when the record
// is shorter than 16 bytes or does not start with the signature 0xFEEF04BD.
std::optional<std::array<uint16_t, 4>> ParseVersionRecord(const std::vector<uint8_t>& record);

}  // namespace vela
