// The router's three listening sockets: TCP port 80 on 127.0.0.1 and on ::1, and the
// registration socket. Taken from systemd when it started the router for its socket unit,
// else opened here, so an administrator or a test can run the router directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "router/RouterProtocol.h"
#include "support/FileIo.h"
#include "support/Result.h"

namespace vela::router {

struct ListenSockets {
  UniqueFd tcp4;          // 127.0.0.1
  UniqueFd tcp6;          // ::1; invalid when the system has no IPv6 loopback
  UniqueFd registration;  // Unix stream socket
  bool fromSystemd = false;
  // Registration channels systemd kept for this router while it restarted, each under the
  // name it was kept as (KeptChannelName).
  struct Kept {
    std::string name;
    UniqueFd channel;
  };
  std::vector<Kept> restored;
};

struct ListenConfig {
  std::string socketPath = std::string(kSocketPath);
  uint16_t port = 80;
};

// The sockets systemd passed, when it passed any (with the registration channels it kept
// for the router); otherwise opens them. Opening the Unix
// socket creates its folder (0755) when missing and replaces a socket file nobody answers
// on; it refuses to replace one a running router listens on. The socket is open to every
// user (0666): any program may register, the router checks who it is.
Result<ListenSockets> OpenListeners(const ListenConfig& config = {});

}  // namespace vela::router
