/*
 * Decides from the first bytes of an HTTP request which process answers it, and whether a browser
 * request comes from a foreign site. ScanRequestLine carries its progress between calls in the
 * caller's scan state, while RouteRequestHead keeps nothing and parses the head from the start
 * each time. Routing compares the decoded path from RequestTargetPath, not the raw target. The
 * origin check rests on IsLoopbackHost, which knows three loopback names and compares the port.
 */
#include "content/RequestRouting.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace vela {
namespace {

constexpr std::string_view kPrefix = kUrlSpaceSegment;
// Longest run segment that is routed to another process (ours have 18 or 19 digits).
constexpr size_t kMaxRoutedSegment = 32;

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The scan holds offsets into `head`, so each call must pass the same bytes again with new ones
// appended; only those from scan.scanned on are examined.
RequestLineState ScanRequestLine(std::string_view head, RequestLineScan& scan) {
  for (size_t i = scan.scanned; i < head.size(); ++i) {
    const char c = head[i];
    if (!scan.started) {
      if (c == '\r' || c == '\n') continue;
      scan.started = true;
      scan.start = i;
    }
    if (c != '\n') continue;
    size_t length = i - scan.start;
    if (length > 0 && head[i - 1] == '\r') --length;
    scan.scanned = i + 1;
    return length > kMaxRequestLineBytes ? RequestLineState::kTooLong : RequestLineState::kComplete;
  }
  // Until a line has started, skipped line ends count towards the limit too, so endless empty
  // lines also end in kTooLong.
  scan.scanned = head.size();
  // Past the limit without a line end: one more byte may be the carriage return.
  const size_t used = scan.started ? head.size() - scan.start : head.size();
  return used > kMaxRequestLineBytes + 1 ? RequestLineState::kTooLong : RequestLineState::kNeedMore;
}

Route RouteRequestHead(std::string_view head, std::string_view ownSegment, bool final) {
  // With `final` set, an incomplete head is settled as kLocal instead of waiting for more bytes.
  const Route needMore{final ? RouteKind::kLocal : RouteKind::kNeedMore, {}};
  // Empty lines before the request line are allowed and skipped.
  size_t i = 0;
  while (i < head.size() && (head[i] == '\r' || head[i] == '\n')) ++i;
  size_t m = i;
  while (m < head.size() && IsTokenChar(head[m])) ++m;
  // Must precede the next test: it covers an empty head and keeps head[m] in range.
  if (m == head.size()) return needMore;
  if (m == i || head[m] != ' ') return {};  // not a request line: the daemon answers it
  size_t t = m + 1, e = t;
  while (e < head.size() && head[e] != ' ' && head[e] != '\r' && head[e] != '\n') ++e;
  if (e == head.size()) return needMore;

  // Decoding comes first, so an escaped slash also ends the segment: "12%2Fx" yields "12".
  std::string path = RequestTargetPath(head.substr(t, e - t));
  if (!std::string_view(path).starts_with(kPrefix)) return {};
  size_t end = path.find('/', kPrefix.size());
  if (end == std::string::npos) return {};
  std::string segment = path.substr(kPrefix.size(), end - kPrefix.size());
  if (segment == ownSegment) return {RouteKind::kOwn, {}};
  // AllDigits accepts an empty string, hence the separate test for one.
  if (segment.empty() || segment.size() > kMaxRoutedSegment || !AllDigits(segment)) return {};
  return {RouteKind::kOther, std::move(segment)};
}

std::string RequestTargetPath(std::string_view target) {
  if (!target.starts_with("/")) {
    size_t scheme = target.find("://");
    if (scheme != std::string_view::npos) {
      size_t slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  // Cut before decoding, so an escaped "%3F" stays part of the path.
  target = target.substr(0, target.find_first_of("?#"));
  std::string path;
  path.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    int hi, lo;
    if (target[i] == '%' && i + 2 < target.size() && (hi = HexValue(target[i + 1])) >= 0 &&
        (lo = HexValue(target[i + 2])) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoding is done once: "%2541" becomes "%41". A
      // malformed escape is copied as it stands.
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

// IPv6 needs its brackets: a bare "::1" splits at the first colon, leaves an empty name and is
// refused.
bool IsLoopbackHost(std::string_view host, uint16_t port) {
  std::string name;
  std::string_view portText;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = std::string(host.substr(0, close + 1));
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
      if (portText.empty()) return false;
    }
  } else {
    size_t colon = host.find(':');
    name = std::string(host.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = host.substr(colon + 1);
      if (portText.empty()) return false;
    }
  }
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (name != "localhost" && name != "127.0.0.1" && name != "[::1]") return false;
  // A host without a port matches whatever `port` is.
  if (portText.empty()) return true;
  if (portText.size() > 5 || !AllDigits(portText)) return false;
  // Five digits at most cannot overflow stoul, and the comparison is wider than 16 bits, so 65616
  // does not wrap round to 80.
  return std::stoul(std::string(portText)) == port;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

namespace {
// True when `address` is "http://<host>" followed by nothing, "/", "?" or "#", and <host> is
// this loopback server.
bool NamesOurOrigin(std::string_view address, uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  if (!EqualsIgnoringAsciiCase(address.substr(0, kScheme.size()), kScheme)) return false;
  // The scheme matched, so the address is long enough for this substr not to throw.
  std::string_view rest = address.substr(kScheme.size());
  return IsLoopbackHost(rest.substr(0, rest.find_first_of("/?#")), port);
}
}  // namespace

bool IsForeignCrossSiteRequest(std::string_view secFetchSite, std::string_view origin, std::string_view referer,
                               uint16_t port) {
  // A missing or different Sec-Fetch-Site value is not treated as foreign.
  if (!EqualsIgnoringAsciiCase(secFetchSite, "cross-site")) return false;
  // A page's own Origin wins over the Referer (which a page may leave out, never forge).
  if (!origin.empty() && origin != "null") return !NamesOurOrigin(origin, port);
  // With neither a usable Origin nor a Referer, a cross-site request counts as foreign.
  return !NamesOurOrigin(referer, port);
}

}  // namespace vela
