// The port-80 router installed by its own package (vela-http-router): the binary in
// /usr/libexec/vela-run/ and the units in the distribution's system unit folder, managed by
// the package manager. The program's self-installation must never compete with it: units
// written to /etc/systemd/system would override the package's.
#pragma once

#include <string>

namespace vela {

inline constexpr char kPackagedRouterFolder[] = "/usr/libexec/vela-run";

// Whether the router's package is installed under `root` ("" = this machine): its binary is
// in kPackagedRouterFolder.
bool PackagedRouterInstalled(const std::string& root = "");

}  // namespace vela
