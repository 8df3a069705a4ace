/*
 * Gives other parts short calls for reading a program file's resources, writing them out, decoding
 * Base64 and testing for write access. The overloads without a program path or folder take it from
 * CurrentProgram and pass on to the full ones.
 */
#include "support/Helpers.h"

#include <optional>

#include "os/Files.h"
#include "os/ProgramFile.h"
#include "support/Base64.h"
#include "support/Folders.h"
#include "support/ReplacementFile.h"
#include "support/Resources.h"

namespace vela {
std::string GetFileVersionText(const std::string& FileName) {
  std::optional<std::vector<ResourceEntry>> entries = ReadResourceSection(FileName);
  if (!entries) return {};
  for (const ResourceEntry& e : *entries) {
    if (e.type != ResourceType::Version) continue;
    std::optional<std::array<uint16_t, 4>> v = ParseVersionRecord(e.data);
    // The first version entry decides: if its record cannot be parsed, the result is empty and
    // later entries are not tried.
    if (!v) return {};
    return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) + "." +
           std::to_string((*v)[3]);
  }
  return {};
}

Status ExtractResourceToFile(const std::string& programPath, const std::string& ResName, const std::string& FileName,
                             bool Overwrite) {
  if (!Overwrite && os::IsFile(FileName)) return Status::Ok();
  std::optional<std::vector<uint8_t>> data = LoadResourceFromFile(programPath, ResName, ResourceType::RawData);
  // A missing resource counts as success, so Ok does not prove that FileName exists.
  if (!data) return Status::Ok();
  return ReplaceFileContents(FileName, *data);
}

Status ExtractResourceToFile(const std::string& ResName, const std::string& FileName, bool Overwrite) {
  return ExtractResourceToFile(CurrentProgram().path, ResName, FileName, Overwrite);
}

void LoadResourceToBytes(const std::string& programPath, const std::string& ResName, std::vector<uint8_t>& Bytes) {
  std::optional<std::vector<uint8_t>> data = LoadResourceFromFile(programPath, ResName, ResourceType::RawData);
  if (data) Bytes = std::move(*data);
}

void LoadResourceToBytes(const std::string& ResName, std::vector<uint8_t>& Bytes) {
  LoadResourceToBytes(CurrentProgram().path, ResName, Bytes);
}

std::vector<uint8_t> Base64ToStream(std::string_view Text) { return Base64Decode(Text); }

bool IsFileReadOnly(const std::string& FileName) { return os::IsReadOnlyFile(FileName); }

bool IsProgramFolderReadOnly(const std::string& folder) {
  std::string path = folder;
  // The empty test must come first, as back() on an empty string is undefined.
  if (path.empty() || !os::IsPathSeparator(path.back())) path += os::kPathSeparator;
  path += "~test_write.tmp";
  // Outcomes other than Refused give false, so false does not prove that the folder is writable.
  return os::ProbeCreateFile(path) == os::ProbeOutcome::Refused;
}

bool IsProgramFolderReadOnly() { return IsProgramFolderReadOnly(CurrentProgram().folder); }

}  // namespace vela
