// The router's event loop: registrations of run segments over the Unix socket, and each new
// TCP connection passed to the program whose run segment its request line names.
//
// One thread, one epoll set, no blocking call but the socket-owner look-up (answered by the
// kernel at once). A new TCP connection waits for its request line at most
// `requestLineTimeout`; at most `maxWaiting` connections wait, and a new one evicts the
// oldest, so idle connections cannot lock the programs' browsers out. The router only peeks
// at the request line: the program reads the whole request itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

#include "router/Listeners.h"
#include "support/Result.h"

namespace vela::router {

struct RouterConfig {
  size_t maxWaiting = 256;                             // TCP connections waiting for their request line
  std::chrono::milliseconds requestLineTimeout{5000};  // from accept to a complete request target
  std::chrono::milliseconds registerTimeout{5000};     // from accept to the REGISTER line
  size_t maxChannelsPerUser = 64;                      // Unix connections one user may hold open
};

// Who made the client socket of an accepted TCP connection (LocalPeerUid; tests may fake it).
using PeerUidLookup = std::function<Result<uid_t>(int acceptedFd)>;

class Router {
 public:
  static Result<std::unique_ptr<Router>> Create(ListenSockets sockets, const RouterConfig& config,
                                                PeerUidLookup peerUid = {});
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Serves until `stopFd` becomes readable (an eventfd or signalfd the caller owns). An
  // error only when the event loop itself fails.
  Status Run(int stopFd);

 private:
  struct Impl;
  explicit Router(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vela::router
