// The HTTP service under the local web server: libmicrohttpd worker threads fed with
// connections by our own accept thread. Loopback only, always.
//
// On port 80 the service first registers its run segment with the system's port-80 router
// (vela-http-router, docs/router.md), which passes it every connection whose request line
// names "/PAGEHOST/<segment>/", already checked to come from this program's user. Where no
// router (of this protocol version) is installed, the service binds port 80 itself when it
// may (running as root, or low ports allowed by an administrator), and then serves directly:
//
// Several programs of one user serve on the same port side by side, each under its own run
// segment ("/PAGEHOST/<segment>/"). Every process listens on the port with SO_REUSEPORT, so
// the kernel spreads new connections over all of them. The accept thread peeks at the first
// request line of each new connection and decides by its path:
//   - its own segment: the connection goes to this process's libmicrohttpd daemon;
//   - another segment whose owner is alive: the socket itself is passed to the owner over
//     the owner's abstract Unix socket (SCM_RIGHTS) and closed here;
//   - anything else: it stays here, and the daemon answers 404 for paths outside the base URL.
// Both ends of a hand-over check the other side's user id (SO_PEERCRED); a process of another
// user is never sent a connection and never accepted as a sender. A connection whose client
// socket belongs to another user (NETLINK_SOCK_DIAG) is answered 403, like the router does.
//
// Only the first request of a connection is routed. Later requests of a kept-alive
// connection stay with the process that took it: a browser keeps one connection pool per
// program (each program runs its own browser engine), so it never sends one program's page
// requests over another program's connection. A client that does mix them gets 404 for the
// foreign segment.
//
// Every request must name a loopback host (Host header), else 421; every answer carries
// "X-Content-Type-Options: nosniff" and "Cross-Origin-Resource-Policy: same-origin"; each
// request header must be complete within a total deadline (ConnectionGuard).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "content/WebResponse.h"
#include "support/Result.h"

namespace vela {

struct HttpServiceConfig {
  uint16_t port = 80;    // 0: a free port picked by the system (the same for both addresses)
  std::string segment;   // run segment; requests under "/PAGEHOST/<segment>/" are ours
  unsigned threads = 0;  // worker threads; 0: one per core, at least 2, at most 8
  unsigned connectionLimit = 512;
  unsigned connectionTimeoutSeconds = 60;   // idle keep-alive connections are closed after this
  unsigned requestLineTimeoutSeconds = 10;  // a new connection must send its request line in this
  unsigned headerTimeoutSeconds = 10;       // each request header must be complete in this
  unsigned pendingLimit = 256;              // connections waiting for their request line; the
                                            // oldest is closed when a new one comes
  bool useRouter = true;                    // port 80: register with the router first
  std::string routerSocketPath;             // the router's socket; empty: its one fixed path
  // Called on the service's own thread when it can no longer serve: after the router
  // restarted, another program registered the run segment first. The text says why.
  std::function<void(const std::string& text)> onSegmentLost;
};

class HttpService {
 public:
  // Called on a worker thread for each request under the base URL with the percent-decoded
  // path. It may throw; the client then gets ExceptionResponse.
  using Handler = std::function<WebResponse(std::string_view path)>;

  // Why Start failed.
  enum class Failure {
    kNone,
    kSegmentInUse,   // another live process (or registration) holds the run segment: draw again
    kNoRights,       // no router, and this user may not bind the port
    kPortHeld,       // no router, and another program (of another user) holds the port
    kRouterRefused,  // the router refused the registration, or broke its protocol
    kOther,          // anything else (the text says what)
  };

  // Registers with the router (port 80), or binds 127.0.0.1 and ::1 (when the system has
  // IPv6) at the port and the hand-over socket, and starts the threads. On failure nothing
  // is left open and `failure` says why.
  static Result<std::unique_ptr<HttpService>> Start(const HttpServiceConfig& config, Handler handler,
                                                    Failure* failure = nullptr);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  uint16_t port() const;
  // Whether the connections come from the router (else from our own listening sockets).
  bool viaRouter() const;

 private:
  struct Impl;
  explicit HttpService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vela
