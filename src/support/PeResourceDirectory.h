// The resource directory of a PE program (a Windows build of the shell), read from the
// file's bytes on any system: the packer's `inspect` and the Linux build read a packed
// Windows program's resources through it, and the packer's PE writer
// (tools/pack/PeResources.h) builds on its header reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/Resources.h"
#include "support/Result.h"

namespace vela {

// A resource's type or name: a number, or a text (UTF-8) when `text` is not empty.
struct PeName {
  uint16_t id = 0;
  std::string text;
  bool operator==(const PeName&) const = default;
};

inline constexpr uint16_t kPeTypeIcon = 3;        // RT_ICON
inline constexpr uint16_t kPeTypeRawData = 10;    // RT_RCDATA
inline constexpr uint16_t kPeTypeGroupIcon = 14;  // RT_GROUP_ICON
inline constexpr uint16_t kPeTypeVersion = 16;    // RT_VERSION
inline constexpr uint16_t kPeTypeManifest = 24;   // RT_MANIFEST

struct PeResource {
  PeName type;
  PeName name;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

// True when `image` starts like a PE file ("MZ" and the "PE\0\0" signature it points to).
bool IsPeImage(std::span<const uint8_t> image);

// Every resource of the PE image, in the directory's order. An error when the image is no
// PE file or its resource directory is damaged; none when it has no resources.
Result<std::vector<PeResource>> ReadPeResources(std::span<const uint8_t> image);

// The fixed block (VS_FIXEDFILEINFO, 52 bytes from its signature 0xFEEF04BD) inside a
// version resource (VS_VERSIONINFO); nothing when there is none.
std::optional<std::vector<uint8_t>> FixedVersionBlockOf(std::span<const uint8_t> versionResource);

// The resources of a PE image as the program's resource functions name them: each raw-data
// resource named by text as RawData (under its stored, upper-case name), the version
// resource's fixed block as Version "VERSION", and the first picture of the icon group
// "MAINICON" as Icon "MAINICON". Nothing when the image is no PE file or is damaged.
std::optional<std::vector<ResourceEntry>> PeResourceEntries(std::span<const uint8_t> image);

// True when the names are the same: equal numbers, or texts equal regardless of case (as
// Windows compares resource names).
bool SamePeName(const PeName& a, const PeName& b);
// The order of a resource directory: named entries first, by their upper-case UTF-16
// text; then numbers, ascending.
bool PeNameBefore(const PeName& a, const PeName& b);
// Upper-case UTF-16 of a name's text, the form a resource directory stores.
std::u16string PeNameText(const std::string& text);

// Where the headers of a PE image keep what a resource writer changes (file offsets).
struct PeSection {
  size_t headerOffset = 0;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawPointer = 0;
};

struct PeHeaders {
  size_t optionalHeader = 0;
  size_t numberOfSectionsField = 0;
  size_t sectionTable = 0;
  size_t dataDirectory = 0;
  uint32_t directoryCount = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfHeaders = 0;
  std::vector<PeSection> sections;
};

Result<PeHeaders> ReadPeHeaders(std::span<const uint8_t> image);
// The file offset of `size` bytes at the relative virtual address `rva`; nothing when they
// are not all in one section's raw data.
std::optional<size_t> PeOffsetOf(const PeHeaders& h, uint64_t rva, uint64_t size, size_t imageSize);

inline constexpr size_t kPeSectionHeaderSize = 40;
inline constexpr size_t kPeResourceDirectoryIndex = 2;
inline constexpr size_t kPeSecurityDirectoryIndex = 4;

}  // namespace vela
