// Where the first request of a new connection belongs, decided from its request line: this
// process's run segment, another process's, or neither.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vela {

// Every page of a program lies under "/PAGEHOST/<run segment>/".
inline constexpr char kUrlSpaceSegment[] = "/PAGEHOST/";

// Where the first request of a connection belongs.
enum class RouteKind {
  kNeedMore,  // the request target is not complete yet
  kOwn,       // under this process's base URL
  kOther,     // under the base URL of another run segment (`segment`)
  kLocal,     // neither: answered here (404, or the daemon's own error for a bad request)
};
struct Route {
  RouteKind kind = RouteKind::kLocal;
  std::string segment;
};

// Routes by the bytes received so far. `final` says no more bytes will be looked at (the
// peek buffer is full), so an incomplete target is answered here. Only segments made of
// decimal digits are ever routed to another process.
Route RouteRequestHead(std::string_view head, std::string_view ownSegment, bool final);

// The path of a request target: query and fragment cut off, %XX escapes decoded (as
// libmicrohttpd decodes the path it hands to the handler). An absolute target
// ("http://host/path") yields its path.
std::string RequestTargetPath(std::string_view target);

// Whether a request's Host header names this machine's loopback server: "localhost",
// "127.0.0.1" or "[::1]" (any case), without a port or with `port`.
// Anything else, an empty or missing header included, names another site: a page of another
// site whose name was pointed at 127.0.0.1 (DNS rebinding) must not reach our pages.
bool IsLoopbackHost(std::string_view host, uint16_t port);

}  // namespace vela
