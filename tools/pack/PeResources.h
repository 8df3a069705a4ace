// The resources of a PE program (a Windows template of the shell): read from its resource
// directory, and written as a new resource section, beside the ELF resource writer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/Result.h"

namespace vela::pack {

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

// The image with its resources replaced by `resources`: a new section ".rsrc" after the
// last one holds them, and the resource directory entry, the image size and the checksum
// follow it (the old section, renamed ".rsrc~", stays as dead bytes). Names are stored in
// upper case, as Windows' resource compiler stores them and FindResource compares them.
// An error when the image is no PE file, is signed (sign after packing), or its headers
// have no room for one more section.
Result<std::vector<uint8_t>> WritePeResources(std::span<const uint8_t> image, const std::vector<PeResource>& resources);

// Replaces the data of the resource of `type` and `name` (names compared regardless of
// case), keeping its language; adds it with the neutral language when there is none.
void SetPeResource(std::vector<PeResource>& resources, const PeName& type, const PeName& name,
                   std::vector<uint8_t> data);

}  // namespace vela::pack
