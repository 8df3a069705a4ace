// The autostart entry's name, the same on every platform.
#include "features/Autostart.h"

namespace vela {

namespace {

constexpr std::string_view kExe = ".exe";

}  // namespace

std::string AutostartValueName(const std::string& programFileName) {
  // One pass from the left, as a replace-all does: what the removal joins is not looked at again.
  std::string out;
  size_t pos = 0;
  while (pos < programFileName.size()) {
    if (programFileName.compare(pos, kExe.size(), kExe) == 0) {
      pos += kExe.size();
    } else {
      out += programFileName[pos++];
    }
  }
  return out;
}

}  // namespace vela
