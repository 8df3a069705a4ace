// The about window: version, build time, name and publisher of the packaged program.
// Not built yet: every operation does nothing.
#pragma once

#include "window/FormFeatures.h"

namespace vela {

class AboutWindow : public IAboutFeature {
 public:
  explicit AboutWindow(const FeatureContext& context) : ctx_(context) {}
  void ShowModal() override {}

 private:
  FeatureContext ctx_;
};

}  // namespace vela
