// The router's event loop: registrations of run segments over the Unix socket, and each new
// TCP connection passed to the program whose run segment its request line names.
//
// One thread, one epoll set, no blocking call but the socket-owner look-up (answered by the
// kernel at once). A new TCP connection waits for its request line at most
// `requestLineTimeout`; at most `maxWaiting` connections wait, at most `maxWaitingPerUser`
// of one user's clients, and a new one evicts the oldest of the user with the most waiting,
// so idle connections cannot lock other users' browsers out. The router only peeks at the
// request line: the program reads the whole request itself. Descriptors a client sends over
// the Unix socket are closed off this thread; nothing a client sends can make it wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "router/Listeners.h"
#include "support/Result.h"

namespace vela::router {

struct RouterConfig {
  size_t maxWaiting = 256;                             // TCP connections waiting for their request line
  size_t maxWaitingPerUser = 64;                       // of these, from one user's clients
  std::chrono::milliseconds requestLineTimeout{5000};  // from accept to a complete request target
  std::chrono::milliseconds registerTimeout{5000};     // from accept to the REGISTER line
  size_t maxChannelsPerUser = 64;                      // Unix connections one user may hold open
  size_t maxChannels = 4096;                           // Unix connections of all users together
  size_t channelReserve = 256;                         // of these, only for users holding none
  size_t maxInFlight = 16384;                          // connections passed and not yet taken, all programs together
  size_t inFlightReserve = 1024;                       // of these, only for programs that take their connections
  size_t takingChannel = 16;                           // such a program has fewer connections in flight than this
  size_t acceptsPerWake = 16;                          // accepts per listening socket before ready clients are served
  std::chrono::milliseconds fullChannelTimeout{5000};  // a channel full this long ends its registration
  // Subordinate ranges (IdOwners): an id in one counts as its owner for every per-user
  // quota and for the reserve. Looked at again at most once a second. Empty: none.
  std::string subordinateIds = "/etc/subuid";
};

// Registration channels kept outside the router while it restarts (systemd's descriptor
// store): `add` keeps `fd` under `name`, otherwise the kept ones of that name are let go.
// Empty: nothing is kept.
using ChannelStore = std::function<void(const std::string& name, int fd, bool add)>;

// The name a registration channel is kept under: its program's user and its segment
// ("1000-2025113014305207742"), unique as the registrations are.
std::string KeptChannelName(uid_t uid, std::string_view segment);

// What a kept channel's name says: the segment, and the user when the name has one (a
// router before registrations were per user named a channel by its segment alone).
struct KeptName {
  std::optional<uid_t> uid;
  std::string segment;
};
std::optional<KeptName> ParseKeptChannelName(std::string_view name);

// Who made the client socket of an accepted TCP connection (LocalPeerUid; tests may fake it).
using PeerUidLookup = std::function<Result<uid_t>(int acceptedFd)>;

class Router {
 public:
  // `sockets.restored` are registrations kept while the router restarted: each is taken
  // up again for its segment and the user of its peer, when valid and that user does not
  // hold the segment already.
  static Result<std::unique_ptr<Router>> Create(ListenSockets sockets, const RouterConfig& config,
                                                PeerUidLookup peerUid = {}, ChannelStore store = {});

  // Called on every round of the event loop (the service manager's watchdog).
  void OnEachRound(std::function<void()> alive);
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
