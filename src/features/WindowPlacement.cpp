#include "features/WindowPlacement.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/Folders.h"
#include "support/ReplacementFile.h"
#include "window/PrivateProfile.h"

namespace vela {

namespace {

std::string FilePath(const std::string& folder) { return folder + "/" + kPlacementFileName; }

// Something is at `path`: a folder, a file, or a link (dangling or not).
bool Present(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// The placement folder as the log folders are checked; a refused one is said on standard
// error and nothing is read from it.
bool PlacementFolderAccepted(const std::string& folder) {
  Status own = CheckOwnFolder(folder);
  if (!own)
    std::fprintf(stderr, "placement folder refused (%s): the stored window placement is not read\n",
                 own.error().c_str());
  return own.ok();
}

}  // namespace

uint16_t GetWindowScale(platform::TopLevelWindow& window) {
  const int percent = window.ScalePercent();
  return static_cast<uint16_t>(percent > 0 && percent <= 0xFFFF ? percent : 100);
}

std::optional<PlacementValues> ReadPlacementFile(const std::string& folder) {
  const std::string path = FilePath(folder);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();  // unreadable: every key takes its default
  const PrivateProfile profile(text.str());
  const PlacementValues defaults;
  PlacementValues v;
  v.scale = profile.ReadInteger(kPlacementSection, "scale", defaults.scale);
  v.left = profile.ReadInteger(kPlacementSection, "left", defaults.left);
  v.top = profile.ReadInteger(kPlacementSection, "top", defaults.top);
  v.width = profile.ReadInteger(kPlacementSection, "width", defaults.width);
  v.height = profile.ReadInteger(kPlacementSection, "height", defaults.height);
  return v;
}

Status WritePlacementFile(const std::string& folder, const PlacementValues& values) {
  // The program's folders are the user's own (0700), missing parents too.
  if (!ForceDirectories(folder)) {
    const int error = errno;
    return Error{folder + ": " + std::strerror(error)};
  }
  if (Status own = CheckOwnFolder(folder); !own) return own;
  const std::string path = FilePath(folder);
  std::string old;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      old = text.str();
    }
  }
  PrivateProfile profile(old);
  profile.WriteInteger(kPlacementSection, "scale", values.scale);
  profile.WriteInteger(kPlacementSection, "left", values.left);
  profile.WriteInteger(kPlacementSection, "top", values.top);
  profile.WriteInteger(kPlacementSection, "width", values.width);
  profile.WriteInteger(kPlacementSection, "height", values.height);
  // The user's alone, as every file of the program (a file earlier builds left 0644 too).
  return ReplaceFileContents(path, profile.Text(), 0600, /*sync=*/true);
}

std::string WindowPlacement::Folder() const { return PlacementFolderPath(ctx_.appDataRoot, ctx_.program); }

std::optional<platform::Rect> WindowPlacement::Load() {
  const std::string folder = Folder();
  (void)ForceDirectories(folder);  // a failure shows later, when the placement is saved
  if (Present(folder) && !PlacementFolderAccepted(folder)) return std::nullopt;
  std::optional<PlacementValues> v = ReadPlacementFile(folder);
  if (!v) return std::nullopt;
  return platform::Rect{v->left, v->top, v->width, v->height};
}

Status WindowPlacement::Save() {
  platform::TopLevelWindow& window = ctx_.form.Window();
  // A maximised or full-screen window is saved with the bounds it covers.
  const platform::Rect bounds = window.ScreenBounds();
  PlacementValues values;
  values.scale = GetWindowScale(window);
  values.left = bounds.left;
  values.top = bounds.top;
  values.width = bounds.width;
  values.height = bounds.height;
  // A folder that is not the user's own fails as an unwritable one does (WritePlacementFile).
  return WritePlacementFile(Folder(), values);
}

}  // namespace vela
