// Named resources carried in the program file's non-loaded ELF section ".rsrc".
// The table format is described in docs/resources.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

inline constexpr char kResourceSectionName[] = ".rsrc";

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

// Serialises a resource table.
std::vector<uint8_t> BuildResourceTable(const std::vector<ResourceEntry>& entries);

// Reads the ".rsrc" section of an ELF file. Nothing when the file cannot be read, is not
// ELF, has no such section, or the table is damaged.
std::optional<std::vector<ResourceEntry>> ReadResourceSection(const std::string& elfPath);

// One resource of the given name (exact) and type from the file's section; nothing when
// absent or unreadable.
std::optional<std::vector<uint8_t>> LoadResourceFromFile(const std::string& elfPath, std::string_view name,
                                                         ResourceType type);

}  // namespace vela
