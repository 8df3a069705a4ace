#include "support/Folders.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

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
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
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
