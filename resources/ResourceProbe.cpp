// A small program that receives the default resources the way the shell does and checks,
// reading its own file, that they are all there: the four menu icons and the main icon as
// PNG pictures of their sizes and the version record of the project version, in a section
// that is not loaded into memory (checked by the test with readelf). Exits 0 when all is
// well, 1 with a list of faults.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "build_settings.h"
#include "support/Folders.h"
#include "support/Helpers.h"
#include "support/Resources.h"

namespace {

// Width and height from a PNG's header chunk; 0 x 0 when the bytes are not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::vector<uint8_t>& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || !std::equal(kSignature, kSignature + 8, png.begin())) return {0, 0};
  auto be32 = [&](size_t at) {
    return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) | png[at + 3];
  };
  return {be32(16), be32(20)};
}

// The project version with four numbers ("1.0" -> "1.0.0.0").
std::string FourPartVersion(std::string version) {
  for (int dots = static_cast<int>(std::count(version.begin(), version.end(), '.')); dots < 3; ++dots) version += ".0";
  return version;
}

}  // namespace

int main() {
  const std::string self = vela::CurrentProgram().path;
  std::vector<std::string> faults;
  struct Expected {
    const char* name;
    vela::ResourceType type;
    uint32_t size;
  };
  const Expected expected[] = {
      {"about_green", vela::ResourceType::RawData, 24}, {"about_white", vela::ResourceType::RawData, 20},
      {"exit_red", vela::ResourceType::RawData, 24},    {"exit_white", vela::ResourceType::RawData, 24},
      {"清理缓存64", vela::ResourceType::RawData, 64},  {"清理缓存64hot", vela::ResourceType::RawData, 64},
      {"exit48K", vela::ResourceType::RawData, 48},     {vela::kMainIconResourceName, vela::ResourceType::Icon, 256},
  };
  for (const Expected& e : expected) {
    auto data = vela::LoadResourceFromFile(self, e.name, e.type);
    if (!data) {
      faults.push_back(std::string("missing resource ") + e.name);
      continue;
    }
    auto [w, h] = PngSize(*data);
    if (w != e.size || h != e.size)
      faults.push_back(std::string(e.name) + " is " + std::to_string(w) + "x" + std::to_string(h) + ", not " +
                       std::to_string(e.size) + "x" + std::to_string(e.size));
  }
  std::vector<uint8_t> bytes;
  vela::LoadResourceToBytes(self, "about_green", bytes);
  if (bytes.empty()) faults.push_back("LoadResourceToBytes found no about_green");

  const std::string version = vela::GetFileVersionText(self);
  if (version != FourPartVersion(vela::settings::kVersionText))
    faults.push_back("file version \"" + version + "\", expected " + FourPartVersion(vela::settings::kVersionText));

  for (const std::string& f : faults) std::fprintf(stderr, "%s\n", f.c_str());
  if (faults.empty()) std::printf("default resources present, version %s\n", version.c_str());
  return faults.empty() ? 0 : 1;
}
