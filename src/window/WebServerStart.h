// Starting the local web server from the main window, and the offer to restart the program
// with administrator rights when port 80 cannot be used yet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Application.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessLauncher.h"

namespace vela {

// The only command-line switch of the program: make the port reservation and end (0 on
// success, 1 on failure) without any window. Used by the elevated copy.
inline constexpr char kReserveUrlOnlySwitch[] = "--reserve-url-only";
// The polkit front end that runs the elevated copy; a fixed path, never looked up in PATH.
inline constexpr char kPkexecPath[] = "/usr/bin/pkexec";

// What the main window needs of the web-server module.
class IWebServerControl {
 public:
  virtual ~IWebServerControl() = default;
  virtual bool StartWebServer(std::string& errmsg, uint16_t port) = 0;
  // "http://localhost:<port>/PAGEHOST/<run segment>/index.html".
  virtual std::string StartAddress() const = 0;
};

struct ElevationQuestion {
  std::string text;
  std::string caption;
};
// The question by EX_Language_ID: Chinese for 0 and 1, English for 2, empty otherwise.
ElevationQuestion ElevationQuestionFor(int languageId);

struct ElevationContext {
  IWebServerControl& server;
  platform::IMessageBoxes& boxes;
  platform::IProcessLauncher& launcher;
  platform::IApplication& app;
  std::string programPath;
  int languageId = 0;
  // Starts the program again, unprivileged, once this process has let go of its windows.
  std::function<void()> scheduleRestart;
};

// Starts the server; on failure asks whether to restart with administrator rights (Yes ->
// RelaunchElevated) and returns false either way, `errmsg` holding the server's reason.
bool StartWebServerOrElevate(ElevationContext& context, uint16_t port, std::string& errmsg);

// Runs "pkexec <own path> --reserve-url-only" and waits. When it succeeds, the program
// schedules its unprivileged restart and ends itself in order. The browser never runs as root.
// Returns whether the reservation succeeded.
bool RelaunchElevated(ElevationContext& context);

}  // namespace vela
