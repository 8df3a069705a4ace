// The WebView2 runtime's version as GetAvailableCoreWebView2BrowserVersionString reports it
// ("120.0.2210.91", a channel's runtime adds " beta", " dev" or " canary"), and the check that
// the installed runtime is new enough for the browser view. Shared by the browser view and the
// tests that drive it through the stand-in runtime.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vela::webview2 {

// The oldest runtime the browser view works with.
inline constexpr std::string_view kMinimumRuntimeVersion = "111.0.1661.44";

using RuntimeVersion = std::array<uint32_t, 4>;

// The four numbers of a version text; a channel name after a space is ignored. Nothing for
// anything else (fewer or more than four parts, a part that is not a decimal number, empty).
std::optional<RuntimeVersion> ParseRuntimeVersion(std::string_view text);

// True when the version text names a runtime older than kMinimumRuntimeVersion, and when it
// cannot be read at all: a runtime whose version is unknown is not one to rely on.
bool IsRuntimeTooOld(std::string_view text);

}  // namespace vela::webview2
