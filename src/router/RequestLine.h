// Reading the request line of a new connection far enough to know where it goes.
#pragma once

#include <string>
#include <string_view>

namespace vela::router {

enum class HeadKind {
  kNeedMore,  // the request target is not complete yet
  kBad,       // not an HTTP request line
  kTarget,    // the target is complete; `segment` says whose it is
};

struct RequestHead {
  HeadKind kind = HeadKind::kBad;
  // The run segment of a target under "/PAGEHOST/<segment>/" (decimal digits); empty for
  // any other target.
  std::string segment;
};

// Looks at the first bytes of a connection. `final` says no more bytes will be looked at
// (the peek buffer is full), so an incomplete line is bad. The target's path is read as the
// program reads it: query and fragment cut off, %XX escapes decoded; an absolute target
// ("http://host/path") yields its path.
RequestHead ParseRequestHead(std::string_view bytes, bool final);

}  // namespace vela::router
