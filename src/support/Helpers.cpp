#include "support/Helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "support/Base64.h"
#include "support/Folders.h"
#include "support/ReplacementFile.h"
#include "support/Resources.h"

namespace vela {
namespace {

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string GetFileVersionText(const std::string& FileName) {
  std::optional<std::vector<ResourceEntry>> entries = ReadResourceSection(FileName);
  if (!entries) return {};
  for (const ResourceEntry& e : *entries) {
    if (e.type != ResourceType::Version) continue;
    std::optional<std::array<uint16_t, 4>> v = ParseVersionRecord(e.data);
    if (!v) return {};
    return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) + "." +
           std::to_string((*v)[3]);
  }
  return {};
}

Status ExtractResourceToFile(const std::string& programPath, const std::string& ResName, const std::string& FileName,
                             bool Overwrite) {
  if (!Overwrite && FileExists(FileName)) return Status::Ok();
  std::optional<std::vector<uint8_t>> data = LoadResourceFromFile(programPath, ResName, ResourceType::RawData);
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

bool IsFileReadOnly(const std::string& FileName) {
  struct stat st {};
  if (stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(FileName.c_str(), W_OK) != 0;
}

bool IsProgramFolderReadOnly(const std::string& folder) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += "~test_write.tmp";
  // An old probe file is replaced: the name goes first (a link planted under it goes, its
  // target stays untouched), then a new file is made that cannot be a link or an old file.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EACCES || errno == EPERM || errno == EROFS;
  close(fd);
  unlink(path.c_str());
  return false;
}

bool IsProgramFolderReadOnly() { return IsProgramFolderReadOnly(CurrentProgram().folder); }

}  // namespace vela
