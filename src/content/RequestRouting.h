// Where the first request of a new connection belongs, decided from its request line: this
// process's run segment, another process's, or neither.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vela {

// Every page of a program lies under "/PAGEHOST/<run segment>/".
inline constexpr char kUrlSpaceSegment[] = "/PAGEHOST/";

// The longest request line (method, target and version, without its line end) the server
// takes; a longer one is answered 414 URI Too Long. The port-80 router applies the same
// limit, so a target is treated alike on both paths.
inline constexpr size_t kMaxRequestLineBytes = 8192;

// How far the request line of a new connection has been looked at, so that each new byte is
// scanned once: a client that trickles its line byte by byte costs no re-reading.
struct RequestLineScan {
  size_t scanned = 0;    // bytes looked at so far
  size_t start = 0;      // where the line starts (after empty lines, which are allowed)
  bool started = false;  // a byte of the line itself was seen
};
enum class RequestLineState {
  kNeedMore,  // no line end yet, and the line is still within the limit
  kComplete,  // the line ends within the limit
  kTooLong,   // the line is longer than kMaxRequestLineBytes (or empty lines fill the limit)
};
// Looks at the bytes of `head` after those `scan` has seen already.
RequestLineState ScanRequestLine(std::string_view head, RequestLineScan& scan);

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

// Whether `a` and `b` are the same text but for the case of ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether a request was made by a page of another site and must be refused: its
// Sec-Fetch-Site says "cross-site" and neither its Origin nor its Referer names this
// loopback server (`http://` and a host IsLoopbackHost takes). The engine marks a page that
// one of our own pages opened in a new tab (a link with target=_blank, which implies
// noopener) as "cross-site" too, while its Referer still names our origin: that one is ours.
// A missing header is an empty view.
bool IsForeignCrossSiteRequest(std::string_view secFetchSite, std::string_view origin, std::string_view referer,
                               uint16_t port);

}  // namespace vela
