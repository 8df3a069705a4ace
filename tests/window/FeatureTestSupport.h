// What a feature object is built from in a logic test: the fake platform, options and a
// main window that only gives its fake top-level window.
#pragma once

#include <memory>
#include <string>

#include "FakePlatform.h"
#include "features/FormFeatures.h"

namespace vela::test {

class FakeMainForm : public IMainForm {
 public:
  explicit FakeMainForm(platform::IPlatform& platform) : window_(platform.CreateTopLevelWindow("main", 800, 600)) {}
  platform::TopLevelWindow& Window() override { return *window_; }
  platform::BrowserView* WebView() override { return nullptr; }
  void ShowAboutWindow() override { aboutRequests++; }
  void TrayIconClick() override {}
  void N_ShowClick() override {}
  void N_AboutClick() override {}
  void N_ExitClick() override {}
  void HotKeyPressed(uint32_t, uint16_t) override {}
  int aboutRequests = 0;

 private:
  std::unique_ptr<platform::TopLevelWindow> window_;
};

// The pieces of one FeatureContext, kept alive together.
struct FeatureBench {
  explicit FeatureBench(const std::string& programPath = "/opt/demo/Demo") : program(LocationOf(programPath)) {}
  FeatureContext Context() {
    images.SetActiveLanguage(options.EX_Language_ID);
    return FeatureContext{platform, options, images, run, program, form, appDataRoot, [this] { restarts++; }};
  }
  FakePlatform platform;
  OptionSet options;
  TDataModule_Image images;
  SharedRunValues run;
  ProgramLocation program;
  std::string appDataRoot;
  FakeMainForm form{platform};
  int restarts = 0;
};

}  // namespace vela::test
