// The program's own location and the folders it keeps under the user's configuration
// folder. Paths use the system's separator ("/", on Windows "\"); a program folder keeps
// its trailing separator.
#pragma once

#include <string>

#include "support/Result.h"

namespace vela {

struct ProgramLocation {
  std::string path;      // full path of the executable
  std::string folder;    // its folder, with the trailing "/"
  std::string fileName;  // name with extension, without the folder
};

// Splits a full path into the three parts.
ProgramLocation LocationOf(const std::string& path);

// The running program, read once (/proc/self/exe; GetModuleFileNameW on Windows).
const ProgramLocation& CurrentProgram();

// The user's application-data root: $XDG_CONFIG_HOME, else $HOME/.config; %APPDATA% on
// Windows.
std::string AppDataRoot();

// Creates `path` with missing parents, each new folder readable by the user only (0700);
// false when it does not exist afterwards.
bool ForceDirectories(const std::string& path);

// Checks an existing folder of the program's own as the log folders are checked: it is no
// link, belongs to this user and nobody else may write to it (another user who could put or
// swap files in it could read or steer what the program keeps there). The error says why.
Status CheckOwnFolder(const std::string& path);

// Per-program data folder: root + "/" + TextHashHex(program folder with trailing "/");
// created when absent (a failure to create is not reported). No trailing "/".
std::string GetAppDataFolder(const std::string& appDataRoot, const ProgramLocation& program);
// The same path, not created.
std::string AppDataFolderPath(const std::string& appDataRoot, const ProgramLocation& program);
std::string GetAppDataFolder();

// Per-program browser folder: root + "/PAGEHOST_Child/" + TextHashHex(file name). Not created.
std::string BrowserFolderPath(const std::string& appDataRoot, const ProgramLocation& program);
// Shared page-window browser folder: root + "/PAGEHOST". Not created.
std::string PageBrowserFolderPath(const std::string& appDataRoot);
// Placement folder: root + "/QOR_" + TextHashHex(full path). Not created.
std::string PlacementFolderPath(const std::string& appDataRoot, const ProgramLocation& program);

// The extracted content archive of one program: per-program data folder + "/temp/" +
// TextHashHex(program file name) + "/UI.zip". The data folder belongs to the program's
// folder, so differently named programs in one folder share it; the archive gets a folder
// of each program's own, or one program would serve the other's pages.
std::string ContentArchivePath(const std::string& appDataFolder, const std::string& programFileName);
// The same for the running program.
std::string ContentArchivePath(const std::string& appDataFolder);

}  // namespace vela
