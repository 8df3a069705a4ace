// "vela-pack bundle": an installable package (deb or rpm) of a packaged program, or of the
// port-80 router, built with the distribution's own tools.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "pack/BundleText.h"
#include "pack/UpdateCommands.h"
#include "support/Result.h"

namespace vela::pack {

struct BundleRequest {
  std::string programPath;   // the packaged program; empty with `router`
  bool router = false;       // the router package instead of a program's
  std::string templatePath;  // the shell whose resources carry the router (router package)
  PackageFormat format = PackageFormat::kDeb;
  std::string outputFolder;
  // Empty: derived (see the usage text).
  std::string name;
  std::string id;
  std::string summary;
  std::string maintainer;
  std::string homepage;
  std::string category;
  std::string version;
  // What software centres show (see the usage text); each may be empty.
  std::string license;
  std::string bugTracker;
  std::string helpUrl;
  std::string developer;
  std::vector<std::string> screenshots;
  std::string releaseNotes;   // line breaks separate the items
  std::string contentRating;  // "id=value,..." or "none"
  std::string keywords;
  std::string genericName;
  std::vector<std::string> localizedNames;      // "locale=text"
  std::vector<std::string> localizedSummaries;  // "locale=text"
  std::string iconPath;                         // PNG, SVG or another picture; empty: the program's main icon
};

// Builds the package into request.outputFolder; returns its path. Steps and warnings go
// to `log`. It first removes what killed runs of the same user left behind (their scratch
// folders and partial packages). The package appears whole or not at all.
Result<std::string> Bundle(const BundleRequest& request, std::ostream& log);

// Ends a Bundle() under way as soon as it can (async-signal-safe, for a signal handler):
// the tool it runs now and that tool's processes get SIGTERM (SIGKILL five seconds later),
// and Bundle() returns an error after removing its scratch folder and partial package. A
// Bundle() started after it fails at once, until ResetBundleInterruption().
void InterruptBundle(int signal);
void ResetBundleInterruption();
// The signal given to InterruptBundle, 0 when none.
int BundleInterruption();

// The icon sizes a program's package installs (square, in pixels); 512 only from an icon of
// at least 512 pixels or a scalable one.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// The picture `png` (PNG, SVG, or another format gdk-pixbuf reads) scaled to size x size (kept
// in proportion, centred on a transparent square; an SVG is drawn at that size).
Result<std::vector<uint8_t>> ScaledIcon(const std::vector<uint8_t>& png, int size);

// The larger side of the picture in pixels, and whether it is scalable (SVG).
struct PictureSize {
  int pixels = 0;
  bool scalable = false;
};
Result<PictureSize> MeasurePicture(const std::vector<uint8_t>& picture);

// The command line of "vela-pack bundle"; `defaultTemplate` is the shell next to vela-pack.
int RunBundle(const std::vector<std::string>& args, const UsageErrorFn& usageError, const std::string& defaultTemplate);

}  // namespace vela::pack
