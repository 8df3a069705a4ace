// The HTTP service under the local web server: libmicrohttpd worker threads behind our own
// accept thread on the loopback addresses.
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
// user is never sent a connection and never accepted as a sender.
//
// Only the first request of a connection is routed. Later requests of a kept-alive
// connection stay with the process that took it: a browser keeps one connection pool per
// program (each program runs its own browser engine), so it never sends one program's page
// requests over another program's connection. A client that does mix them gets 404 for the
// foreign segment.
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
  unsigned requestLineTimeoutSeconds = 30;  // a new connection must send its request line in this
  unsigned pendingLimit = 256;              // connections waiting for their request line
};

class HttpService {
 public:
  // Called on a worker thread for each request under the base URL with the percent-decoded
  // path. It may throw; the client then gets ExceptionResponse.
  using Handler = std::function<WebResponse(std::string_view path)>;

  // Why Start failed: the run segment's hand-over name is taken by another live process,
  // or anything else (the text says what).
  enum class Failure { kNone, kSegmentInUse, kOther };

  // Binds 127.0.0.1 and ::1 (when the system has IPv6) at the port, the hand-over socket,
  // and starts the threads. On failure nothing is left open and `failure` says why.
  static Result<std::unique_ptr<HttpService>> Start(const HttpServiceConfig& config, Handler handler,
                                                    Failure* failure = nullptr);
  ~HttpService();
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  uint16_t port() const;

 private:
  struct Impl;
  explicit HttpService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vela
