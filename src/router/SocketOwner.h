// The user behind a local TCP client: which user's process made the socket at the other end
// of an accepted connection. Serves the router's check and a program that serves port 80
// itself: a connection is passed or answered only for the program's own user.
#pragma once

#include <sys/types.h>

#include "support/FileIo.h"
#include "support/Result.h"

namespace vela::router {

// The owner of the client socket of `acceptedFd`, a TCP connection accepted on this machine
// whose client is on this machine too (in this network namespace). Asks the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) for the socket with the connection's four-tuple seen from
// the client's side. An error when the client is not a local socket, has gone already, or
// the kernel does not answer; also when the client has closed its end already (the kernel
// no longer names its owner): such a client is unidentifiable, never root.
Result<uid_t> LocalPeerUid(int acceptedFd);

// The same through `diagFd`, a socket-diagnostics socket kept open for many look-ups
// (OpenSocketDiagnostics), so that a look-up makes and ends no socket of its own; one
// thread at a time per socket.
Result<uid_t> LocalPeerUid(int acceptedFd, int diagFd);
UniqueFd OpenSocketDiagnostics();

}  // namespace vela::router
