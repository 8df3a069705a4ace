#include "support/Folders.h"

#include "os/Files.h"
#include "os/ProgramFile.h"
#include "support/TextHash.h"

namespace vela {

namespace {

// The parts of the composed names, each with the system's separators.
constexpr bool kSlash = os::kPathSeparator == '/';
constexpr const char* kSeparator = kSlash ? "/" : "\\";
constexpr const char* kCurrentFolder = kSlash ? "./" : ".\\";
constexpr const char* kBrowserPart = kSlash ? "/PAGEHOST_Child/" : "\\PAGEHOST_Child\\";
constexpr const char* kPageBrowserPart = kSlash ? "/PAGEHOST" : "\\PAGEHOST";
constexpr const char* kPlacementPart = kSlash ? "/QOR_" : "\\QOR_";
constexpr const char* kTempPart = kSlash ? "/temp/" : "\\temp\\";
constexpr const char* kArchivePart = kSlash ? "/UI.zip" : "\\UI.zip";

size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i-- > 0;)
    if (os::IsPathSeparator(path[i])) return i;
  return std::string::npos;
}

}  // namespace

ProgramLocation LocationOf(const std::string& path) {
  ProgramLocation loc;
  loc.path = path;
  size_t slash = LastSeparator(path);
  loc.folder = slash == std::string::npos ? std::string(kCurrentFolder) : path.substr(0, slash + 1);
  loc.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  return loc;
}

const ProgramLocation& CurrentProgram() {
  static const ProgramLocation location = LocationOf(os::ProgramFilePath());
  return location;
}

std::string AppDataRoot() { return os::AppDataRoot(); }

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Each missing folder from the top down, made with the user-only mode at once so there
  // is no moment in which another user could open it. A part that cannot be made (a drive
  // or a share's name on Windows) leaves the next one to try.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && !os::IsPathSeparator(path[pos])) continue;
    (void)os::MakeFolder(path.substr(0, pos));
  }
  return os::IsFolder(path);
}

Status CheckOwnFolder(const std::string& path) { return os::CheckOwnFolder(path); }

std::string AppDataFolderPath(const std::string& appDataRoot, const ProgramLocation& program) {
  return appDataRoot + kSeparator + TextHashHex(program.folder);
}

std::string GetAppDataFolder(const std::string& appDataRoot, const ProgramLocation& program) {
  std::string folder = AppDataFolderPath(appDataRoot, program);
  (void)ForceDirectories(folder);
  return folder;
}

std::string GetAppDataFolder() { return GetAppDataFolder(AppDataRoot(), CurrentProgram()); }

std::string BrowserFolderPath(const std::string& appDataRoot, const ProgramLocation& program) {
  return appDataRoot + kBrowserPart + TextHashHex(program.fileName);
}

std::string PageBrowserFolderPath(const std::string& appDataRoot) { return appDataRoot + kPageBrowserPart; }

std::string PlacementFolderPath(const std::string& appDataRoot, const ProgramLocation& program) {
  return appDataRoot + kPlacementPart + TextHashHex(program.path);
}

std::string ContentArchivePath(const std::string& appDataFolder, const std::string& programFileName) {
  return appDataFolder + kTempPart + TextHashHex(programFileName) + kArchivePart;
}

std::string ContentArchivePath(const std::string& appDataFolder) {
  return ContentArchivePath(appDataFolder, CurrentProgram().fileName);
}

}  // namespace vela
