// How the update component fetches files: an interface, so that its logic is tested with
// an in-memory server, and the libcurl implementation the program uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/Result.h"

namespace vela::update {

class IUpdateTransport {
 public:
  // Receives the body in pieces; returns false to stop the transfer.
  using Sink = std::function<bool(const uint8_t* data, size_t size)>;
  virtual ~IUpdateTransport() = default;
  // Asked now and then while a transfer runs, also while no data arrives; true stops it.
  using StopRequest = std::function<bool()>;
  // Fetches `url` into `sink`. An error when the server cannot be reached, answers with a
  // status other than success, the body grows beyond `maxBytes`, the connection drops
  // before the announced end, no byte arrives for the stall time, or the sink or `stop`
  // ends the transfer. `finalUrl`, when given, receives the address the body came from
  // after redirects.
  virtual Status Get(const std::string& url, uint64_t maxBytes, const Sink& sink, const StopRequest& stop,
                     std::string* finalUrl = nullptr) = 0;
};

// A transfer that receives no byte for this long ends (a dropped network, a stuck server).
inline constexpr std::chrono::seconds kUpdateStallTime{30};

// The libcurl transport: http and https only (redirects too), certificates checked,
// connection and stall time-outs, no caches in between.
std::unique_ptr<IUpdateTransport> MakeCurlTransport(std::chrono::milliseconds stallTime = kUpdateStallTime);

}  // namespace vela::update
