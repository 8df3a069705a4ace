/*
 * Scans the bytes from their start on each call and keeps no state, so the router can pass a
 * longer look at the same request until its target is complete.
 */
#include "router/RequestLine.h"

#include <cstring>

#include "content/RequestRouting.h"
#include "router/RouterProtocol.h"

namespace vela::router {
namespace {

// strchr also finds the closing zero of its string, so '\0' is ruled out first.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

}  // namespace

RequestHead ParseRequestHead(std::string_view bytes, bool final) {
  const RequestHead needMore{final ? HeadKind::kBad : HeadKind::kNeedMore, {}};
  // Empty lines before the request line are allowed and skipped.
  size_t i = 0;
  while (i < bytes.size() && (bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  size_t m = i;
  while (m < bytes.size() && IsTokenChar(bytes[m])) ++m;
  if (m == bytes.size()) return needMore;
  if (m == i || bytes[m] != ' ') return {};
  // In "GET /a HTTP/1.1" t is 4 and e is 6.
  size_t t = m + 1, e = t;
  while (e < bytes.size() && bytes[e] != ' ' && bytes[e] != '\r' && bytes[e] != '\n') ++e;
  if (e == bytes.size()) return {final && e > t ? HeadKind::kTooLong : needMore.kind, {}};
  // A target must be followed by the protocol version.
  if (e == t || bytes[e] != ' ') return {};

  RequestHead head{HeadKind::kTarget, {}};
  std::string path = RequestTargetPath(bytes.substr(t, e - t));
  if (!std::string_view(path).starts_with(kUrlPrefix)) return head;
  size_t end = path.find('/', kUrlPrefix.size());
  if (end == std::string::npos) return head;
  std::string segment = path.substr(kUrlPrefix.size(), end - kUrlPrefix.size());
  // "/PAGEHOST/42/a" gives "42"; without the slash after it the segment stays empty, which the
  // router answers with 404.
  if (IsValidSegment(segment)) head.segment = std::move(segment);
  return head;
}

}  // namespace vela::router
