#include "support/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "support/FileIo.h"
#include "support/TextHash.h"

namespace vela {

ProgramLocation LocationOf(const std::string& path) {
  ProgramLocation loc;
  loc.path = path;
  size_t slash = path.rfind('/');
  loc.folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  loc.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  return loc;
}

const ProgramLocation& CurrentProgram() {
  static const ProgramLocation location = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return LocationOf(n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string());
  }();
  return location;
}

std::string AppDataRoot() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Each missing folder from the top down, with mkdir's own mode so there is no moment in
  // which another user could open it.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string part = path.substr(0, pos);
    struct stat st {};
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST &&
        !(::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
      break;
    if (pos == std::string::npos) break;
  }
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

Status CheckOwnFolder(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid())
    return Error{path + ": " + (errno == ELOOP || errno == ENOTDIR ? "a link or not a folder" : std::strerror(errno))};
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return Error{path + ": belongs to another user or others may write to it"};
  return Status::Ok();
}

std::string AppDataFolderPath(const std::string& appDataRoot, const ProgramLocation& program) {
  return appDataRoot + "/" + TextHashHex(program.folder);
}

std::string GetAppDataFolder(const std::string& appDataRoot, const ProgramLocation& program) {
  std::string folder = AppDataFolderPath(appDataRoot, program);
  (void)ForceDirectories(folder);
  return folder;
}

std::string GetAppDataFolder() { return GetAppDataFolder(AppDataRoot(), CurrentProgram()); }

std::string BrowserFolderPath(const std::string& appDataRoot, const ProgramLocation& program) {
  return appDataRoot + "/PAGEHOST_Child/" + TextHashHex(program.fileName);
}

std::string PageBrowserFolderPath(const std::string& appDataRoot) { return appDataRoot + "/PAGEHOST"; }

std::string PlacementFolderPath(const std::string& appDataRoot, const ProgramLocation& program) {
  return appDataRoot + "/QOR_" + TextHashHex(program.path);
}

std::string ContentArchivePath(const std::string& appDataFolder, const std::string& programFileName) {
  return appDataFolder + "/temp/" + TextHashHex(programFileName) + "/UI.zip";
}

std::string ContentArchivePath(const std::string& appDataFolder) {
  return ContentArchivePath(appDataFolder, CurrentProgram().fileName);
}

}  // namespace vela
