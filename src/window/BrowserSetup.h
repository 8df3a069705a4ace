// Set-up of the main window's browser: its folder, its configuration, the settings applied
// when it becomes ready, and its start address.
#pragma once

#include <string>

#include "platform/BrowserView.h"
#include "startup/uOptions_Param.h"
#include "support/Folders.h"

namespace vela {

// The engine keeps the main browser's profile in this subfolder of the browser folder.
inline constexpr char kProfileFolderName[] = "EBWebView";
// The download pop-up's corner: bottom right.
inline constexpr int kDownloadCornerBottomRight = 3;

// Forms the per-program browser folder, stores it in run.BrowserDataFolder, creates it and
// copies the loader-library resource into it when the program carries one. Returns the folder.
std::string PrepareBrowserFolder(const std::string& appDataRoot, const ProgramLocation& program, SharedRunValues& run);

// The profile folder inside a browser folder: folder + "/EBWebView".
std::string ProfileFolderOf(const std::string& browserDataFolder);

// What the main browser is created with.
platform::BrowserConfig MainBrowserConfig(const OptionSet& options, const std::string& browserDataFolder);

// What a tab's view is created with: the main view's settings in the tabs' `folder`, without
// exclusive access.
platform::BrowserConfig PageBrowserConfig(const OptionSet& options, const std::string& folder);

// The ready handler's settings, in order (status bar, swipe, pinch, download corner, user
// agent, autofill, password autosave, zoom control).
void ApplyReadySettings(platform::BrowserView& view, const OptionSet& options);

// EX_Web_URL_File when EX_is_URL ("http://" put before an address without a scheme,
// "file://" before an absolute path), else the local start address.
std::string StartAddressFor(const OptionSet& options, const std::string& localStartAddress);

}  // namespace vela
