// Writes the resources of a PE program (a Windows template of the shell) as a new resource
// section, beside the ELF resource writer; the reader is the core's
// (support/PeResourceDirectory.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/PeResourceDirectory.h"
#include "support/Resources.h"
#include "support/Result.h"

namespace vela::pack {

using vela::IsPeImage;
using vela::kPeTypeGroupIcon;
using vela::kPeTypeIcon;
using vela::kPeTypeManifest;
using vela::kPeTypeRawData;
using vela::kPeTypeVersion;
using vela::PeName;
using vela::PeResource;
using vela::ReadPeResources;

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

// A version resource (VS_VERSIONINFO) that holds the fixed block `fixed` (a version record,
// support/Resources.h) and nothing else: what GetFileVersionInfo and VerQueryValue read.
std::vector<uint8_t> MakeVersionInfo(const std::vector<uint8_t>& fixed);

// Copies the PE template at `templatePath` to `outPath` with `entries` among its
// resources: raw data as RT_RCDATA by name, the version record as the version resource,
// the main icon (PNG) as the icon group "MAINICON" with one picture. The template's other
// resources stay, and so does a resource of the template that an entry repeats unchanged.
Status WritePeTemplateResources(const std::string& templatePath, const std::string& outPath,
                                const std::vector<ResourceEntry>& entries);

// Lets the program's resource functions read PE programs (support/Resources.h); done when
// the packer library is linked in.
void RegisterPeProgramReader();

}  // namespace vela::pack
