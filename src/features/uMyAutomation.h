// The script object "Demo" (TmyAutomation): methods page scripts call to end the program,
// switch the computer off, log the user off, restart the computer, and a style change that
// has no effect. It holds no state; each view gets its own.
#pragma once

#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/HostObject.h"
#include "platform/PowerActions.h"

namespace vela {

inline constexpr char kScriptObjectName[] = "Demo";
inline constexpr char kAddHostObjectError[] = "装载AddHostObject 出现错误: ";

// Dispatch ids of ImyAutomation's methods, in their order.
inline constexpr int kDispCloseProgram = 201;
inline constexpr int kDispPowerOff = 202;
inline constexpr int kDispLogOff = 203;
inline constexpr int kDispReboot = 204;
inline constexpr int kDispChangeSkin = 205;

class TmyAutomation {
 public:
  TmyAutomation(platform::IApplication& app, platform::IPowerActions& power) : app_(app), power_(power) {}

  // Ends the program without the main window's close checks; returns before it ends.
  void CloseProgram();
  // The power actions; their outcome is not passed on.
  void PowerOff();
  void LogOff();
  void Reboot();
  void ChangeSkin(const std::string& name);

  // Calls the method with `dispatchId`; false for an unknown id or a wrong argument count.
  bool Invoke(int dispatchId, const std::vector<std::string>& args);

  // The object as pages of `origin` see it, calling this instance.
  platform::HostObject Describe(const std::string& origin);

 private:
  platform::IApplication& app_;
  platform::IPowerActions& power_;
};

}  // namespace vela
