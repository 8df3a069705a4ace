// Names of the visual styles the program carries.
#pragma once

#include <string_view>

namespace vela::platform {

inline constexpr char kStyleSky[] = "Sky";
inline constexpr char kStyleCarbon[] = "Carbon";
inline constexpr char kStyleIcebergClassico[] = "Iceberg Classico";
// The plain desktop look: no style of our own.
inline constexpr char kStyleWindows[] = "Windows";

inline bool IsKnownStyle(std::string_view name) {
  return name == kStyleSky || name == kStyleCarbon || name == kStyleIcebergClassico || name == kStyleWindows;
}

}  // namespace vela::platform
