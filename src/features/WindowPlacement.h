// The main window's stored placement: "positon.ini" (spelled so) in the placement folder,
// section "position" with the keys scale, left, top, width and height, written in that
// order, read with a default for each key that is missing or no number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/FormFeatures.h"
#include "support/Result.h"

namespace vela {

inline constexpr char kPlacementFileName[] = "positon.ini";
inline constexpr char kPlacementSection[] = "position";

struct PlacementValues {
  int scale = 100;  // display scale in percent when saved; not used when read
  int left = 0;
  int top = 0;
  int width = 1920;
  int height = 1080;
};

// The display scale of the monitor that holds most of `window`, in percent.
uint16_t GetWindowScale(platform::TopLevelWindow& window);

// The values of the placement file in `folder`; nothing when the file does not exist. A file
// that exists but cannot be read gives the defaults.
std::optional<PlacementValues> ReadPlacementFile(const std::string& folder);
// Creates `folder` with its parents and writes the values into its placement file (0600),
// keeping the file's other lines; the file is replaced as a whole (never left half written).
// A folder that is a link, another user's or writable by others is refused (CheckOwnFolder).
Status WritePlacementFile(const std::string& folder, const PlacementValues& values);

class WindowPlacement : public IPlacementFeature {
 public:
  explicit WindowPlacement(const FeatureContext& context) : ctx_(context) {}
  // LoadWindowPlacement: creates the placement folder (even when no file will be found) and
  // returns the stored bounds when the file exists.
  std::optional<platform::Rect> Load() override;
  // SaveWindowPlacement: the main window's scale and current outer bounds.
  Status Save() override;

 private:
  std::string Folder() const;

  FeatureContext ctx_;
};

}  // namespace vela
