// The main window's tray icon with its menu PopupMenu1 (N_Show, N2, N_About, N_Exit).
// Not built yet: every operation does nothing.
#pragma once

#include "window/FormFeatures.h"

namespace vela {

class Tray : public ITrayFeature {
 public:
  explicit Tray(const FeatureContext&) {}
  void SetVisible(bool visible) override { (void)visible; }
  void SetApplicationIcon() override {}
};

}  // namespace vela
