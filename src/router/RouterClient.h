// The program's side of the router protocol (RouterProtocol.h): register a run segment and
// take the connections the router passes for it. Blocking only inside Register and Answers,
// each bounded by a time-out; PendingRegistration registers from the caller's own event
// loop without waiting, and Receive never waits, so the caller polls fd() in its own loop.
//
// A router of a newer protocol version counts as installed and is spoken to in this
// program's version (newer routers keep understanding older programs); only an older router
// counts as not installed.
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
    kOtherVersion,  // a router of an older protocol version answers: counts as not installed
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

  // True when a router of this protocol version, or a newer one, answers at the socket path.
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
  friend class PendingRegistration;
  explicit RouterClient(UniqueFd channel) : channel_(std::move(channel)) {}

  UniqueFd channel_;
  std::string buffer_;              // bytes received and not yet taken
  std::vector<UniqueFd> received_;  // descriptors received and not yet paired with their byte
};

// One registration on its way, driven by the caller's event loop: nothing here waits. Poll
// fd() for POLLIN and call Continue when it is readable, and once deadline() has passed.
class PendingRegistration {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Progress { kWaiting, kRegistered, kFailed };

  // Connects (a Unix socket connects at once or not at all). On failure nothing stays open
  // and `failure` (when given) says why.
  static Result<PendingRegistration> Start(std::string_view segment, RouterClient::FailureInfo* failure = nullptr,
                                           const ClientOptions& options = {});

  PendingRegistration(PendingRegistration&&) noexcept = default;
  PendingRegistration& operator=(PendingRegistration&&) noexcept = default;

  int fd() const { return conversation_.fd.get(); }
  Clock::time_point deadline() const { return deadline_; }

  // Reads what arrived, answers the greeting with the registration, and reads the answer.
  // kFailed also once `now` is past the deadline without an answer; failure() and error()
  // then say why. After kRegistered, TakeClient gives the registration's channel.
  Progress Continue(Clock::time_point now = Clock::now());
  const RouterClient::FailureInfo& failure() const { return info_; }
  const std::string& error() const { return error_; }
  RouterClient TakeClient();

 private:
  friend class RouterClient;
  enum class Step { kGreeting, kAnswer, kDone };
  struct Conversation {
    UniqueFd fd;
    std::string buffer;
    std::vector<UniqueFd> fds;
  };
  PendingRegistration() = default;
  static Result<PendingRegistration> Connect(std::string_view segment, bool greetingOnly,
                                             RouterClient::FailureInfo* failure, const ClientOptions& options);
  Progress Fail(RouterClient::Failure kind, std::string text);
  // One complete line: whether the conversation goes on.
  Progress Take(const std::string& line);

  Conversation conversation_;
  std::string segment_;
  bool greetingOnly_ = false;  // stop after a greeting of a usable version (Answers)
  Step step_ = Step::kGreeting;
  Clock::time_point deadline_;
  RouterClient::FailureInfo info_;
  std::string error_;
};

}  // namespace vela::router
