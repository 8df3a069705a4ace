/*
 * Builds the default set of the main window's features: each is a separate object made from the
 * same context, and all of them go back to the caller in one struct that owns them, with nothing
 * kept here.
 */
#include "window/FormFeatures.h"

#include "pages/HotKey.h"
#include "update/AboutWindow.h"
#include "update/SplashWindow.h"
#include "update/UpdateCheck.h"
#include "window/Autostart.h"
#include "window/Tray.h"
#include "window/WindowPlacement.h"

namespace vela {

FormFeatures DefaultFormFeatures(const FeatureContext& context) {
  FormFeatures features;
  features.tray = std::make_unique<Tray>(context);
  features.placement = std::make_unique<WindowPlacement>(context);
  features.autostart = std::make_unique<Autostart>(context);
  features.hotKey = std::make_unique<HotKey>(context);
  features.updateCheck = std::make_unique<UpdateCheck>(context);
  features.splash = std::make_unique<SplashWindow>(context);
  features.about = std::make_unique<AboutWindow>(context);
  return features;
}

}  // namespace vela
