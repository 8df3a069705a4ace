// Making port 80 usable by every user's programs: installing the port-80 router
// (docs/router.md) on this machine, and removing it again. Run as root, by the program's
// elevated copy; the machine's privileged-port boundary is never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/Result.h"

namespace vela {

// The program's resources that carry the router: its binary and its two systemd units.
inline constexpr char kRouterBinaryResource[] = "VELA_HTTP_ROUTER";
inline constexpr char kRouterSocketUnitResource[] = "VELA_ROUTER_SOCKET";
inline constexpr char kRouterServiceUnitResource[] = "VELA_ROUTER_SERVICE";

// The router's binary as the resource holds it: gzip-compressed by the build (a plain binary
// is taken as it is). An error when the compressed data is damaged or unpacks to more than
// kMaxRouterBinarySize bytes.
inline constexpr size_t kMaxRouterBinarySize = 64u << 20;
Result<std::vector<uint8_t>> RouterBinaryFromResource(std::vector<uint8_t> resource);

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
  // Whether a router that needs no installing answers (this protocol version or newer);
  // empty: the greeting read from `socketPath`.
  std::function<bool()> answers;
  std::string socketPath = "/run/vela-run/http.sock";
  // How long a freshly started router may take to answer.
  std::chrono::milliseconds startWait{10000};
};

// Whether the port is usable already: a router of this protocol version or a newer one
// answers.
bool IsUrlReserved(const RouterInstallation& how = {});

// Installs the router unless one of this protocol version or a newer one answers already
// ("exists already"; an older program never downgrades it): the binary (root-owned, 0755)
// to /usr/local/libexec/vela-run/, both units to /etc/systemd/system/ (0644), then
// "systemctl daemon-reload", "systemctl enable --now" of the socket unit and a restart of a
// running older router. Succeeds once the router answers.
//
// The umask is 022 while it runs (an elevated copy keeps its caller's). The resources are
// read from the program's own file, opened once; it is refused when the file or its folder
// may be changed by anyone but root or the calling user. Every folder on the way is opened
// from the root down without following links and must be root's and not writable by
// others (the last ones not by their group either); created ones are 0755; the files are
// written relative to the opened folder.
Status ReserveUrl(const RouterInstallation& how = {});

// Stops and disables the router and removes what ReserveUrl installed. Parts already gone
// are no error.
Status RemoveUrlReservation(const RouterInstallation& how = {});

}  // namespace vela
