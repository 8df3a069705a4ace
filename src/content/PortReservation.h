// Making a port below the unprivileged limit bindable by every user, so that the web
// servers of all users' programs can share it.
#pragma once

#include <cstdint>
#include <string>

#include "support/Result.h"

namespace vela {

// Where the port reservation is made; tests point both at temporary files.
struct ReservationPaths {
  // The lowest port any user may bind, for the current network namespace.
  std::string procFile = "/proc/sys/net/ipv4/ip_unprivileged_port_start";
  // The same setting kept for later boots.
  std::string confFile = "/etc/sysctl.d/60-vela-run.conf";
};

// Makes `port` bindable by every user: net.ipv4.ip_unprivileged_port_start at most `port`,
// set now and kept in the configuration file. A value already at most `port` counts as
// done and nothing is written.
Status ReserveUrl(uint16_t port, const ReservationPaths& paths = {});

}  // namespace vela
