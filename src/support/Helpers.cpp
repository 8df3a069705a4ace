#include "support/Helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "support/Base64.h"
#include "support/Folders.h"
#include "support/Resources.h"

namespace vela {
namespace {

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Writes `data` to a temporary file beside `path` and renames it into place, so that a
// failed write never leaves a half-written file behind.
Status ReplaceFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Error{SystemError("cannot create", path)};
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    done += static_cast<size_t>(n);
  }
  Status status;
  if (done != data.size() || fchmod(fd, 0644) != 0) status = Error{SystemError("cannot write", path)};
  if (close(fd) != 0 && status.ok()) status = Error{SystemError("cannot write", path)};
  if (status.ok() && rename(temp.c_str(), path.c_str()) != 0) status = Error{SystemError("cannot create", path)};
  if (!status.ok()) unlink(temp.c_str());
  return status;
}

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
  return ReplaceFile(FileName, *data);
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
