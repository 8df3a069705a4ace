// The new-version check against EX_Update_URL and the hand-over to the update.
// Not built yet: every operation does nothing.
#pragma once

#include "window/FormFeatures.h"

namespace vela {

class UpdateCheck : public IUpdateCheckFeature {
 public:
  explicit UpdateCheck(const FeatureContext& context) : ctx_(context) {}
  void CheckNewVersion() override {}

 private:
  FeatureContext ctx_;
};

}  // namespace vela
