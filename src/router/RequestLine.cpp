#include "router/RequestLine.h"

#include <cstring>

#include "router/RouterProtocol.h"

namespace vela::router {
namespace {

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string TargetPath(std::string_view target) {
  if (!target.starts_with("/")) {
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return {};
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find_first_of("?#"));
  std::string path;
  path.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    int hi, lo;
    if (target[i] == '%' && i + 2 < target.size() && (hi = HexValue(target[i + 1])) >= 0 &&
        (lo = HexValue(target[i + 2])) >= 0) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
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
  size_t t = m + 1, e = t;
  while (e < bytes.size() && bytes[e] != ' ' && bytes[e] != '\r' && bytes[e] != '\n') ++e;
  if (e == bytes.size()) return needMore;
  // A target must be followed by the protocol version.
  if (e == t || bytes[e] != ' ') return {};

  RequestHead head{HeadKind::kTarget, {}};
  std::string path = TargetPath(bytes.substr(t, e - t));
  if (!std::string_view(path).starts_with(kUrlPrefix)) return head;
  size_t end = path.find('/', kUrlPrefix.size());
  if (end == std::string::npos) return head;
  std::string segment = path.substr(kUrlPrefix.size(), end - kUrlPrefix.size());
  if (IsValidSegment(segment)) head.segment = std::move(segment);
  return head;
}

}  // namespace vela::router
