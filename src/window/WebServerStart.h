// Starting the local web server from the main window, the offer to restart the program with
// administrator rights when port 80 cannot be used yet (no right to the port and no router),
// and the local page that says why the program's pages cannot be shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Application.h"
#include "platform/MessageBoxes.h"
#include "platform/ProcessLauncher.h"

namespace vela {

// The program's command-line switches, each handled before any toolkit starts and ending
// the program (0 on success, 1 on failure) without any window, run as root:
// install the port-80 router (used by the elevated copy) ...
inline constexpr char kReserveUrlOnlySwitch[] = "--reserve-url-only";
// ... and remove it again.
inline constexpr char kRemoveUrlReservationSwitch[] = "--remove-url-reservation";
// The polkit front end that runs the elevated copy; a fixed path, never looked up in PATH.
inline constexpr char kPkexecPath[] = "/usr/bin/pkexec";

// Why the server could not serve.
enum class ServeFailure {
  kNone,
  kNoRights,       // no right to bind the port and no router: the router's installation helps
  kPortHeld,       // another program (or another user's) holds the port: elevation cannot help
  kRouterRefused,  // the router refused the registration
  kSegmentTaken,   // while serving: another program registered our address as the router restarted
  kOther,
};

// What the main window needs of the web-server module.
class IWebServerControl {
 public:
  virtual ~IWebServerControl() = default;
  virtual bool StartWebServer(std::string& errmsg, uint16_t port) = 0;
  // "http://localhost:<port>/PAGEHOST/<run segment>/index.html".
  virtual std::string StartAddress() const = 0;
  // Why the last StartWebServer failed.
  virtual ServeFailure LastStartFailure() const { return ServeFailure::kNoRights; }
  // Called on the server's own thread when a running server loses its address to another
  // program and so can no longer serve (from the next StartWebServer on).
  virtual void SetSegmentLostHandler(std::function<void(const std::string& why)>) {}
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
  // Whether the router's package is installed; empty: looked up on this machine.
  std::function<bool()> packagedRouterInstalled;
};

// Starts the server. When it fails for want of rights to the port (and no router is
// installed), asks whether to restart with administrator rights (Yes -> RelaunchElevated);
// other failures ask nothing, since elevation cannot help, and neither does a router whose
// package is installed but not started (kOther: its administrator starts it). Returns false on any failure,
// `errmsg` holding the server's reason and `failure` (when given) its kind.
bool StartWebServerOrElevate(ElevationContext& context, uint16_t port, std::string& errmsg,
                             ServeFailure* failure = nullptr);

// The page shown instead of the program's pages when its server could not serve, in the
// program's language (Chinese for 0 and 1, English otherwise): why, and what helps. A
// "data:" address, so it is loaded as text and never fetched from the network (where
// another program holding the port could answer in its place). `detail` is shown escaped.
std::string ServeFailurePageAddress(ServeFailure failure, int languageId, const std::string& detail);

// Runs "pkexec <own path> --reserve-url-only" and waits. When it succeeds, the program
// schedules its unprivileged restart and ends itself in order. The browser never runs as root.
// Returns whether the reservation succeeded.
bool RelaunchElevated(ElevationContext& context);

}  // namespace vela
