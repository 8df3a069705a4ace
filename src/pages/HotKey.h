// The global hot key of EX_Hotkey: hides the main window when shown, shows it when hidden.
// Not built yet: every operation does nothing.
#pragma once

#include "window/FormFeatures.h"

namespace vela {

class HotKey : public IHotKeyFeature {
 public:
  explicit HotKey(const FeatureContext&) {}
  void Register() override {}
};

}  // namespace vela
