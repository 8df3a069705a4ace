// The splash window shown while the first page loads.
// Not built yet: every operation does nothing.
#pragma once

#include "window/FormFeatures.h"

namespace vela {

class SplashWindow : public ISplashFeature {
 public:
  explicit SplashWindow(const FeatureContext& context) : ctx_(context) {}
  void ShowModal() override {}

 private:
  FeatureContext ctx_;
};

}  // namespace vela
