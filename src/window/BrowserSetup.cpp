#include "window/BrowserSetup.h"

#include "build_settings.h"
#include "support/Helpers.h"

namespace vela {

std::string PrepareBrowserFolder(const std::string& appDataRoot, const ProgramLocation& program, SharedRunValues& run) {
  run.BrowserDataFolder = BrowserFolderPath(appDataRoot, program);
  ForceDirectories(run.BrowserDataFolder);
  // The engine here needs no loader library and the program carries no "WebView64"
  // resource, so this writes nothing; it stays for programs that do carry one.
  (void)ExtractResourceToFile(program.path, "WebView64", run.BrowserDataFolder + "/WebView2Loader64.dll", false);
  return run.BrowserDataFolder;
}

std::string ProfileFolderOf(const std::string& browserDataFolder) {
  return browserDataFolder + "/" + kProfileFolderName;
}

platform::BrowserConfig MainBrowserConfig(const OptionSet& options, const std::string& browserDataFolder) {
  platform::BrowserConfig config;
  config.dataFolder = browserDataFolder;
  config.profileFolder = ProfileFolderOf(browserDataFolder);
  config.dataFolderExclusive = false;
  config.privateMode = options.EX_InprivateMode;
  // Pages sent without a charset are read in the code page of option texts and archive names.
  config.defaultTextEncoding = settings::kAnsiCodePage;
  return config;
}

platform::BrowserConfig PageBrowserConfig(const OptionSet& options, const std::string& folder) {
  platform::BrowserConfig config = MainBrowserConfig(options, folder);
  config.dataFolderExclusive = false;
  return config;
}

void ApplyReadySettings(platform::BrowserView& view, const OptionSet& options) {
  view.SetStatusBarEnabled(false);
  if (options.EX_Touch_Swipe_to_Turn_Pages) view.SetSwipeNavigationEnabled(false);
  view.SetPinchZoomEnabled(options.EX_Pinch_to_Zoom);
  view.SetDownloadDialogCornerAlignment(kDownloadCornerBottomRight);
  if (!options.EX_UserAgent.empty()) view.SetUserAgent(options.EX_UserAgent + " (Chrome)");
  view.SetAutofillEnabled(true);
  view.SetPasswordAutosaveEnabled(true);
  view.SetZoomControlEnabled(options.EX_Scroll_Wheel_Zoom);
}

std::string StartAddressFor(const OptionSet& options, const std::string& localStartAddress) {
  if (!options.EX_is_URL) return localStartAddress;
  const std::string& address = options.EX_Web_URL_File;
  // An address typed without a scheme ("example.org/app") means the web, as in a browser's
  // address bar; an absolute path means a local file.
  if (address.empty() || address.find("://") != std::string::npos || address.rfind("about:", 0) == 0 ||
      address.rfind("data:", 0) == 0) {
    return address;
  }
  return (address[0] == '/' ? "file://" : "http://") + address;
}

}  // namespace vela
