// The global hot key of EX_Hotkey: the hot-key component HotKeyManager1, whose presses hide
// the main window when it is shown and show it when hidden.
#pragma once

#include <memory>
#include <string>

#include "features/FormFeatures.h"
#include "features/HotKeyManager.h"

namespace vela {

// What the hot key does, in the language of `languageId` (Chinese unless English).
std::string HotKeyDescription(int languageId);

class HotKey : public IHotKeyFeature {
 public:
  explicit HotKey(const FeatureContext& context) : ctx_(context) {}
  // Creates the component and registers EX_Hotkey; a refused registration is silent and the
  // program runs on without a hot key.
  void Register() override;
  const THotKeyManager* HotKeyManager1() const { return HotKeyManager1_.get(); }

 private:
  FeatureContext ctx_;
  std::unique_ptr<THotKeyManager> HotKeyManager1_;
};

}  // namespace vela
