// Reading the request line of a new connection far enough to know where it goes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "content/RequestRouting.h"

namespace vela::router {

// The longest request line looked at is the program's own (RequestRouting.h), so a target is
// treated alike through the router and on port 80 directly: one that does not end within it
// is answered 414.
using vela::kMaxRequestLineBytes;

enum class HeadKind {
  kNeedMore,  // the request target is not complete yet
  kBad,       // not an HTTP request line
  kTooLong,   // a request line whose target does not end within the bytes looked at
  kTarget,    // the target is complete; `segment` says whose it is
};

struct RequestHead {
  HeadKind kind = HeadKind::kBad;
  // The run segment of a target under "/PAGEHOST/<segment>/" (decimal digits); empty for
  // any other target.
  std::string segment;
};

// Looks at the first bytes of a connection. `final` says no more bytes will be looked at
// (the peek buffer is full): an incomplete target is too long, any other incomplete line bad. The target's path is read
// as the program reads it: query and fragment cut off, %XX escapes decoded; an absolute target
// ("http://host/path") yields its path.
RequestHead ParseRequestHead(std::string_view bytes, bool final);

}  // namespace vela::router
