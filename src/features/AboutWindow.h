// The about window (TForm_About): version, build time, name and publisher of the packaged
// program beside its main icon, in a modal window with one button.
#pragma once

#include "features/FormFeatures.h"
#include "platform/Dialogs.h"

namespace vela {

// This build's platform, as the version row shows it after the version.
#ifdef _WIN32
inline constexpr const char* kAboutPlatformSuffix = sizeof(void*) == 8 ? " ( win64 )" : " ( win32 )";
#else
inline constexpr const char* kAboutPlatformSuffix = sizeof(void*) == 8 ? " ( linux64 )" : " ( linux32 )";
#endif

class AboutWindow : public IAboutFeature {
 public:
  explicit AboutWindow(const FeatureContext& context) : ctx_(context) {}
  // Creates the window, fills it (FormShow draws the icon), shows it modally, destroys it.
  void ShowModal() override;
  // What the window shows, from the options, the captions and the program's icon.
  platform::AboutRequest Request() const;

 private:
  FeatureContext ctx_;
};

}  // namespace vela
