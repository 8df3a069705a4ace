#include "features/uMyAutomation.h"

#include <memory>

#include "features/uPowerOFF.h"
#include "window/uVela_Run_From.h"

namespace vela {

void TmyAutomation::CloseProgram() {
  // The main loop ends once the call has returned; the end-of-run clean-up follows as usual.
  platform::IApplication& app = app_;
  app.Post([&app] { app.Terminate(); });
}

void TmyAutomation::PowerOff() { (void)vela::PowerOff(power_); }
void TmyAutomation::LogOff() { (void)vela::LogOff(power_); }
void TmyAutomation::Reboot() { (void)vela::Reboot(power_); }
void TmyAutomation::ChangeSkin(const std::string&) {}

bool TmyAutomation::Invoke(int dispatchId, const std::vector<std::string>& args) {
  const size_t expected = dispatchId == kDispChangeSkin ? 1 : 0;
  if (args.size() != expected) return false;
  switch (dispatchId) {
    case kDispCloseProgram:
      CloseProgram();
      return true;
    case kDispPowerOff:
      PowerOff();
      return true;
    case kDispLogOff:
      LogOff();
      return true;
    case kDispReboot:
      Reboot();
      return true;
    case kDispChangeSkin:
      ChangeSkin(args[0]);
      return true;
    default:
      return false;
  }
}

platform::HostObject TmyAutomation::Describe(const std::string& origin) {
  platform::HostObject object;
  object.name = kScriptObjectName;
  object.methods = {{"CloseProgram", kDispCloseProgram, 0},
                    {"PowerOff", kDispPowerOff, 0},
                    {"LogOff", kDispLogOff, 0},
                    {"Reboot", kDispReboot, 0},
                    {"ChangeSkin", kDispChangeSkin, 1}};
  object.origin = origin;
  object.invoke = [this](int dispatchId, const std::vector<std::string>& args) { (void)Invoke(dispatchId, args); };
  return object;
}

void TVela_Run_Form::AddScriptHostObject(platform::BrowserView* view) {
  // No own origin (the program could not serve and shows its local page instead): no page
  // of this program is there to call the object.
  if (!ctx_.options.EX_Supports_API || ownOrigin_.empty()) return;
  // The view keeps its object as long as its browser runs; a view that becomes ready again
  // gets another one.
  auto object = std::make_shared<TmyAutomation>(ctx_.platform.Application(), ctx_.platform.PowerActions());
  if (!view) return;
  platform::HostObject description = object->Describe(ownOrigin_);
  description.pathPrefix = ownPathPrefix_;
  description.invoke = [object](int dispatchId, const std::vector<std::string>& args) {
    (void)object->Invoke(dispatchId, args);
  };
  Status added = view->AddHostObject(std::move(description));
  if (!added) {
    platform::MessageBoxRequest request;
    request.text = std::string(kAddHostObjectError) + added.error();
    request.caption = window_->Caption();
    ctx_.platform.MessageBoxes().ShowMessage(request);
  }
}

}  // namespace vela
