// The splash window shown while the first page loads.
// Not built yet: every operation does nothing.
#pragma once

#include "window/FormFeatures.h"

namespace vela {

class SplashWindow : public ISplashFeature {
 public:
  explicit SplashWindow(const FeatureContext&) {}
  void ShowModal() override {}
};

}  // namespace vela
