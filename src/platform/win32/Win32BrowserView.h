// The browser view on Windows, for now: the engine does not start, with the message the
// browser component gives when no usable WebView2 runtime is installed. Everything else of
// start-up runs around it; the window that hosts it stays shown.
#pragma once

#include "platform/BrowserView.h"

namespace vela::platform::win32 {

inline constexpr char kWebView2RuntimeRequired[] = "WebView2 Runtime 111.0.1661.44 or higher is required";

class Win32BrowserView : public BrowserView {
 public:
  explicit Win32BrowserView(BrowserConfig config) : BrowserView(std::move(config)) {}

 protected:
  Status StartEngineImpl() override { return Error{kWebView2RuntimeRequired}; }
  void StopEngineImpl() override {}
  void NavigateImpl(const std::string&) override {}
  void SetVisibleImpl(bool) override {}
  void ApplySettingsImpl(const BrowserSettings&) override {}
  void ClearBrowsingDataImpl(uint32_t, std::function<void(Status)> done) override {
    if (done) done(Error{kWebView2RuntimeRequired});
  }
  void ShowDeveloperToolsImpl() override {}
  Status AddHostObjectImpl(const HostObject&) override { return Error{kWebView2RuntimeRequired}; }
};

}  // namespace vela::platform::win32
