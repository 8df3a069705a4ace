// The main window's stored placement (left, top, width, height) in the placement file.
// Not built yet: every operation does nothing.
#pragma once

#include "window/FormFeatures.h"

namespace vela {

class WindowPlacement : public IPlacementFeature {
 public:
  explicit WindowPlacement(const FeatureContext&) {}
  std::optional<platform::Rect> Load() override { return std::nullopt; }
  void Save() override {}
};

}  // namespace vela
