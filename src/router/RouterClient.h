// The program's side of the router protocol (RouterProtocol.h): register a run segment and
// take the connections the router passes for it. Blocking only inside Register and Answers,
// each bounded by a time-out; Receive never waits, so the caller polls fd() in its own loop.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "router/RouterProtocol.h"
#include "support/FileIo.h"
#include "support/Result.h"

namespace vela::router {

struct ClientOptions {
  std::string socketPath = std::string(kSocketPath);
  std::chrono::milliseconds timeout{3000};  // for the greeting and the answer to REGISTER
};

class RouterClient {
 public:
  // Why Register failed.
  enum class Failure {
    kNone,
    kNotInstalled,  // nothing listens at the socket path
    kOtherVersion,  // a router of another protocol version answers: counts as not installed
    kRefused,       // the router refused the segment (see `refusal`)
    kBroken,        // no answer in time, or an answer outside the protocol
  };
  struct FailureInfo {
    Failure kind = Failure::kNone;
    Refusal refusal = Refusal::kInvalid;  // when kind is kRefused
    int routerVersion = -1;               // the greeting's version, when one was read
  };

  // Connects to the router, checks its greeting and registers `segment`. On failure
  // nothing stays open and `failure` (when given) says why; the error text too.
  static Result<RouterClient> Register(std::string_view segment, FailureInfo* failure = nullptr,
                                       const ClientOptions& options = {});

  // True when a router of this protocol version answers at the socket path.
  static bool Answers(const ClientOptions& options = {});

  RouterClient(RouterClient&&) noexcept = default;
  RouterClient& operator=(RouterClient&&) noexcept = default;

  // Readable when connections arrive or the router ends the registration.
  int fd() const { return channel_.get(); }

  // Appends the connections passed so far to `out` (connected TCP sockets, close-on-exec,
  // in blocking mode as sent). Does not wait. An error once the router has closed the
  // registration (it stopped or restarted: register again) or broke the protocol.
  Status Receive(std::vector<UniqueFd>& out);

 private:
  explicit RouterClient(UniqueFd channel) : channel_(std::move(channel)) {}

  UniqueFd channel_;
  std::string buffer_;              // bytes received and not yet taken
  std::vector<UniqueFd> received_;  // descriptors received and not yet paired with their byte
};

}  // namespace vela::router
