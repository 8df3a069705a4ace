// Where the first request of a new connection belongs, decided from its request line: this
// process's run segment, another process's, or neither.
#pragma once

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

}  // namespace vela
