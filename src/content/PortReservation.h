// Making port 80 usable by every user's programs: installing the port-80 router
// (docs/router.md) on this machine, and removing it again. Run as root, by the program's
// elevated copy; the machine's privileged-port boundary is never touched.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "support/Result.h"

namespace vela {

// The program's resources that carry the router: its binary and its two systemd units.
inline constexpr char kRouterBinaryResource[] = "VELA_HTTP_ROUTER";
inline constexpr char kRouterSocketUnitResource[] = "VELA_ROUTER_SOCKET";
inline constexpr char kRouterServiceUnitResource[] = "VELA_ROUTER_SERVICE";

inline constexpr char kRouterBinaryFolder[] = "/usr/local/libexec/vela-run";
inline constexpr char kRouterBinaryName[] = "vela-http-router";
inline constexpr char kUnitFolder[] = "/etc/systemd/system";
inline constexpr char kRouterSocketUnit[] = "vela-http-router.socket";
inline constexpr char kRouterServiceUnit[] = "vela-http-router.service";

// Where and how the router is installed; tests put everything under a temporary root and
// give a stand-in for systemctl and for the router's answer.
struct RouterInstallation {
  std::string programPath;                       // whose resources carry the router; "" = this program
  std::string root;                              // prefix of every installed path; "" = the machine's
  std::string systemctl = "/usr/bin/systemctl";  // a fixed path, never looked up in PATH
  // Whether a router of this protocol version answers; empty: the real router's socket.
  std::function<bool()> answers;
  // How long a freshly started router may take to answer.
  std::chrono::milliseconds startWait{10000};
};

// Whether the port is usable already: a router of this protocol version answers.
bool IsUrlReserved(const RouterInstallation& how = {});

// Installs the router unless one of this protocol version answers already ("exists
// already"): the binary (root-owned, 0755) to /usr/local/libexec/vela-run/, both units to
// /etc/systemd/system/ (0644), then "systemctl daemon-reload", "systemctl enable --now" of
// the socket unit and a restart of a running older router. Succeeds once the router answers.
Status ReserveUrl(const RouterInstallation& how = {});

// Stops and disables the router and removes what ReserveUrl installed. Parts already gone
// are no error.
Status RemoveUrlReservation(const RouterInstallation& how = {});

}  // namespace vela
