// A main window on fakes, for the tests of the main window: its creation and options, its
// ways out, and what its browser views report (context menu, keys, new windows, tabs, the
// script object).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeFeatures.h"
#include "FakePlatform.h"
#include "TestUtil.h"
#include "window/uVela_Run_From.h"

namespace vela::test {

// Serves at a fixed address; `ok = false` makes the start fail with `failure`.
class FakeWebServer : public IWebServerControl {
 public:
  bool StartWebServer(std::string& errmsg, uint16_t port) override {
    ports.push_back(port);
    if (!ok) errmsg = "Could not bind port 80";
    return ok;
  }
  std::string StartAddress() const override { return "http://localhost:80/PAGEHOST/123/index.html"; }
  ServeFailure LastStartFailure() const override { return ok ? ServeFailure::kNone : failure; }
  void SetSegmentLostHandler(std::function<void(const std::string&)> handler) override { lost = std::move(handler); }
  bool ok = true;
  std::function<void(const std::string&)> lost;  // what the server calls when it loses its address
  ServeFailure failure = ServeFailure::kNoRights;
  std::vector<uint16_t> ports;
};

class FormFixture : public ::testing::Test {
 protected:
  static constexpr char kStart[] = "http://localhost:80/PAGEHOST/123/index.html";

  FormFixture() {
    options.EX_Title_String = "Demo";
    options.EX_Init_Width = 1024;
    options.EX_init_Height = 768;
    options.EX_Language_ID = 2;
  }

  // The context of a form on the fakes, with recording fake features; a test may change
  // its members before making the form.
  FormContext Context() {
    return FormContext{
        .platform = platform,
        .images = images,
        .webServer = server,
        .options = options,
        .run = run,
        .program = LocationOf("/opt/demo/Demo"),
        .appDataRoot = root.path(),
        .extractPayload = {},
        .sleep =
            [this](std::chrono::milliseconds ms) { platform.log.push_back("sleep:" + std::to_string(ms.count())); },
        .scheduleRestart = {},
        .features = FakeFeatures(features)};
  }

  std::unique_ptr<TVela_Run_Form> MakeForm(FormContext context) {
    return std::make_unique<TVela_Run_Form>(std::move(context));
  }
  std::unique_ptr<TVela_Run_Form> MakeForm() { return MakeForm(Context()); }

  // A form that has been shown (its own view, if any, is running).
  std::unique_ptr<TVela_Run_Form> ShownForm() {
    auto form = MakeForm();
    form->Window().Show();
    return form;
  }

  FakeBrowser& Browser(platform::BrowserView* view) { return static_cast<FakeBrowser&>(*view); }

  size_t Count(const std::string& entry) const {
    return static_cast<size_t>(std::count(platform.log.begin(), platform.log.end(), entry));
  }

  TempDir root;
  FakePlatform platform;
  TDataModule_Image images;
  FakeWebServer server;
  OptionSet options;
  SharedRunValues run;
  FeatureCalls features;
};

}  // namespace vela::test
