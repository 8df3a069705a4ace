// Fakes of the main window's features: each call is recorded in one shared list, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "features/FormFeatures.h"

namespace vela::test {

// Lets a test see which features the main window used and in what order. FakeFeatures returns a
// factory, and each set of fakes it makes appends short texts such as "tray:on" or
// "placement:load" to the one list in FeatureCalls. The other members work the opposite way: a
// test sets them to choose what the fakes answer. Factory and fakes hold only a reference to the
// FeatureCalls, so it has to outlive them.
struct FeatureCalls {
  std::vector<std::string> calls;
  std::optional<platform::Rect> storedPlacement;
  Status placementSaveResult;
  bool trayHostPresent = true;
};

class FakeTray : public ITrayFeature {
 public:
  explicit FakeTray(FeatureCalls& calls) : calls_(calls) {}
  void SetVisible(bool visible) override { calls_.calls.push_back(visible ? "tray:on" : "tray:off"); }
  void SetApplicationIcon() override { calls_.calls.push_back("tray:icon"); }
  // Asking for the host leaves no entry, so extra queries do not disturb a check of the call
  // order.
  bool HostPresent() override { return calls_.trayHostPresent; }

 private:
  FeatureCalls& calls_;
};

class FakePlacement : public IPlacementFeature {
 public:
  explicit FakePlacement(FeatureCalls& calls) : calls_(calls) {}
  std::optional<platform::Rect> Load() override {
    calls_.calls.push_back("placement:load");
    // The value is read at the time of the call, so a test can still set it after the form has
    // been made; nullopt stands for no stored placement.
    return calls_.storedPlacement;
  }
  Status Save() override {
    calls_.calls.push_back("placement:save");
    return calls_.placementSaveResult;
  }

 private:
  FeatureCalls& calls_;
};

// One class for the features with a single operation.
class FakeSingle : public IAutostartFeature,
                   public IHotKeyFeature,
                   public IUpdateCheckFeature,
                   public ISplashFeature,
                   public IAboutFeature {
 public:
  FakeSingle(FeatureCalls& calls, std::string name) : calls_(calls), name_(std::move(name)) {}
  void Sync() override { Record(); }
  void Register() override { Record(); }
  void CheckNewVersion() override { Record(); }
  void ShowModal() override { Record(); }

 private:
  // The operations of this class all record the same text, so only the name given to the object
  // tells them apart in the list.
  void Record() { calls_.calls.push_back(name_); }
  FeatureCalls& calls_;
  std::string name_;
};

// A factory of fakes that record into `calls`.
inline FormFeaturesFactory FakeFeatures(FeatureCalls& calls) {
  return [&calls](const FeatureContext&) {
    FormFeatures f;
    f.tray = std::make_unique<FakeTray>(calls);
    f.placement = std::make_unique<FakePlacement>(calls);
    // The class implements five interfaces, but each feature gets its own object so that its entry
    // carries its own name.
    f.autostart = std::make_unique<FakeSingle>(calls, "autostart");
    f.hotKey = std::make_unique<FakeSingle>(calls, "hotkey");
    f.updateCheck = std::make_unique<FakeSingle>(calls, "update");
    f.splash = std::make_unique<FakeSingle>(calls, "splash");
    f.about = std::make_unique<FakeSingle>(calls, "about");
    return f;
  };
}

}  // namespace vela::test
