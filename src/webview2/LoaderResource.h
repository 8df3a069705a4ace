// Where the WebView2 loader travels: the Windows program carries the SDK's x64
// WebView2Loader.dll as the raw-data resource kLoaderResourceName (the build's resource
// script cmake/webview2/LoaderResource.rc.in; packed programs keep it from their template),
// and the browser view extracts it as kLoaderFileName into the program's browser folder and
// loads it from there.
#pragma once

#include <string_view>

namespace vela::webview2 {

inline constexpr std::string_view kLoaderResourceName = "WEBVIEW2LOADER64";
inline constexpr std::string_view kLoaderFileName = "WebView2Loader64.dll";

}  // namespace vela::webview2
