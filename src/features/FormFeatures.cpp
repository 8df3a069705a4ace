/*
 * Fills the empty slots of a FormFeatures with the program's own implementations. Slots are tested
 * one by one, so a factory may supply just a fake tray and still get the rest. Objects already
 * present stay, which makes a second call harmless.
 */
#include "features/FormFeatures.h"

#include "features/AboutWindow.h"
#include "features/Autostart.h"
#include "features/HotKey.h"
#include "features/SplashWindow.h"
#include "features/Tray.h"
#include "features/UpdateCheck.h"
#include "features/WindowPlacement.h"

namespace vela {

// FeatureContext holds references, so what they refer to must outlive the features.
void AddDefaultFeatures(FormFeatures& features, const FeatureContext& context) {
  if (!features.tray) features.tray = std::make_unique<Tray>(context);
  if (!features.placement) features.placement = std::make_unique<WindowPlacement>(context);
  if (!features.autostart) features.autostart = std::make_unique<Autostart>(context);
  if (!features.hotKey) features.hotKey = std::make_unique<HotKey>(context);
  if (!features.updateCheck) features.updateCheck = std::make_unique<UpdateCheck>(context);
  if (!features.splash) features.splash = std::make_unique<SplashWindow>(context);
  if (!features.about) features.about = std::make_unique<AboutWindow>(context);
}

}  // namespace vela
