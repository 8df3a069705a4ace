// The listening sockets of the web server: 127.0.0.1 and ::1 at one port, shared by the
// servers of all the user's programs (SO_REUSEPORT).
#pragma once

#include <cstdint>

#include "support/FileIo.h"
#include "support/Result.h"

namespace vela {

// Whether other sockets of the same user may listen on the port too (SO_REUSEPORT): the
// programs' own servers share it, the port-80 router holds it alone.
enum class PortSharing { kShared, kExclusive };

// A loopback listening socket of `family` (AF_INET or AF_INET6) at `port`, non-blocking.
// `err` receives the errno of a failure; the error text names the address and port.
Result<UniqueFd> ListenLoopback(int family, uint16_t port, int& err, PortSharing sharing = PortSharing::kShared);

// The port a bound socket listens on (0 when it cannot be read).
uint16_t BoundPort(int fd);

}  // namespace vela
