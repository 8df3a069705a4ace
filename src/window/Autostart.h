// The autostart entry of the program, kept in line with EX_Autostartonboot.
// Not built yet: every operation does nothing.
#pragma once

#include "window/FormFeatures.h"

namespace vela {

class Autostart : public IAutostartFeature {
 public:
  explicit Autostart(const FeatureContext&) {}
  void Sync() override {}
};

}  // namespace vela
