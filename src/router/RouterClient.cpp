#include "router/RouterClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "content/Handover.h"
#include "support/ErrnoText.h"

namespace vela::router {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what the socket holds now, bytes into `buffer` and passed descriptors into `fds`.
// The count of bytes, 0 at the end of the stream, -1 on an error (errno; EAGAIN: nothing yet).
ssize_t ReadChunk(int fd, std::string& buffer, std::vector<UniqueFd>& fds) {
  char data[512];
  std::vector<int> descriptors;
  ssize_t n = ReceiveMessage(fd, data, sizeof data, descriptors);
  for (int received : descriptors) fds.emplace_back(received);
  if (n < 0) return -1;
  buffer.append(data, static_cast<size_t>(n));
  return n;
}

// Closes a descriptor that came without its hand-over byte. A socket is closed abortively:
// no lingering data can hold the caller's thread.
void CloseUnwanted(UniqueFd fd) {
  linger abortive{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

// A connected TCP socket, as the router passes.
bool IsTcpConnection(int fd) {
  int value = 0;
  socklen_t len = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &len) != 0 || (value != AF_INET && value != AF_INET6)) return false;
  len = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &len) != 0 || value != SOCK_STREAM) return false;
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0;
}

// Runs a registration (or the greeting only) to its end, waiting until its deadline.
PendingRegistration::Progress Finish(PendingRegistration& pending) {
  for (;;) {
    auto progress = pending.Continue();
    if (progress != PendingRegistration::Progress::kWaiting) return progress;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.deadline() - Clock::now()).count();
    pollfd p{pending.fd(), POLLIN, 0};
    if (left > 0) poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace

Result<PendingRegistration> PendingRegistration::Start(std::string_view segment, RouterClient::FailureInfo* failure,
                                                       const ClientOptions& options) {
  return Connect(segment, false, failure, options);
}

Result<PendingRegistration> PendingRegistration::Connect(std::string_view segment, bool greetingOnly,
                                                         RouterClient::FailureInfo* failure,
                                                         const ClientOptions& options) {
  RouterClient::FailureInfo local;
  RouterClient::FailureInfo& info = failure ? *failure : local;
  info = {};
  auto fail = [&](RouterClient::Failure kind, std::string text) {
    info.kind = kind;
    return Error{"router: " + std::move(text)};
  };
  if (!greetingOnly && !IsValidSegment(segment)) {
    info.kind = RouterClient::Failure::kRefused;
    info.refusal = Refusal::kInvalid;
    return Error{"router: not a run segment"};
  }
  PendingRegistration p;
  p.segment_ = std::string(segment);
  p.greetingOnly_ = greetingOnly;
  p.deadline_ = Clock::now() + options.timeout;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (options.socketPath.size() >= sizeof addr.sun_path)
    return fail(RouterClient::Failure::kNotInstalled, "path too long");
  std::memcpy(addr.sun_path, options.socketPath.data(), options.socketPath.size());
  p.conversation_.fd = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!p.conversation_.fd.valid()) return fail(RouterClient::Failure::kBroken, ErrnoText(errno));
  if (connect(p.conversation_.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    // Nothing there, or a socket file that nobody listens on any more.
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR)
      return fail(RouterClient::Failure::kNotInstalled, options.socketPath + ": " + ErrnoText(err));
    // EAGAIN: the router's backlog is full; no answer now.
    return fail(RouterClient::Failure::kBroken, options.socketPath + ": " + ErrnoText(err));
  }
  return p;
}

PendingRegistration::Progress PendingRegistration::Fail(RouterClient::Failure kind, std::string text) {
  info_.kind = kind;
  error_ = "router: " + std::move(text);
  step_ = Step::kDone;
  conversation_ = Conversation();
  return Progress::kFailed;
}

PendingRegistration::Progress PendingRegistration::Take(const std::string& line) {
  if (step_ == Step::kGreeting) {
    auto version = ParseGreeting(line);
    if (!version) return Fail(RouterClient::Failure::kBroken, "unexpected greeting");
    info_.routerVersion = *version;
    // A newer router understands this version; an older one counts as not installed.
    if (*version < kProtocolVersion)
      return Fail(RouterClient::Failure::kOtherVersion, "protocol version " + std::to_string(*version) +
                                                            " answers, this program speaks " +
                                                            std::to_string(kProtocolVersion));
    if (greetingOnly_) {
      step_ = Step::kDone;
      return Progress::kRegistered;
    }
    std::string request = RegisterLine(segment_);
    // A router that refuses every registration of this user answers before the request and
    // closes: then sending fails, and its answer is still there to read.
    if (send(fd(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(request.size()) &&
        errno != EPIPE && errno != ECONNRESET)
      return Fail(RouterClient::Failure::kBroken, ErrnoText(errno));
    step_ = Step::kAnswer;
    return Progress::kWaiting;
  }
  if (line == kOkLine) {
    step_ = Step::kDone;
    return Progress::kRegistered;
  }
  if (auto why = ParseRefused(line)) {
    info_.refusal = *why;
    return Fail(RouterClient::Failure::kRefused, std::string(RefusalText(*why)));
  }
  return Fail(RouterClient::Failure::kBroken, "unexpected answer");
}

PendingRegistration::Progress PendingRegistration::Continue(Clock::time_point now) {
  if (step_ == Step::kDone)
    return info_.kind == RouterClient::Failure::kNone ? Progress::kRegistered : Progress::kFailed;
  bool closed = false;
  int readError = 0;
  for (;;) {
    ssize_t n = ReadChunk(fd(), conversation_.buffer, conversation_.fds);
    if (n > 0) continue;
    if (n == 0) closed = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) readError = errno;
    break;
  }
  // Lines first: a router that refuses answers before it closes.
  for (;;) {
    size_t end = conversation_.buffer.find('\n');
    if (end == std::string::npos) break;
    std::string line = conversation_.buffer.substr(0, end);
    conversation_.buffer.erase(0, end + 1);
    Progress progress = Take(line);
    if (progress != Progress::kWaiting) return progress;
  }
  if (conversation_.buffer.size() >= kMaxLine) return Fail(RouterClient::Failure::kBroken, "answer too long");
  if (closed) return Fail(RouterClient::Failure::kBroken, "connection closed");
  if (readError != 0) return Fail(RouterClient::Failure::kBroken, ErrnoText(readError));
  if (now >= deadline_) return Fail(RouterClient::Failure::kBroken, "no answer in time");
  return Progress::kWaiting;
}

RouterClient PendingRegistration::TakeClient() {
  RouterClient client(std::move(conversation_.fd));
  client.buffer_ = std::move(conversation_.buffer);
  client.received_ = std::move(conversation_.fds);
  conversation_ = Conversation();
  return client;
}

Result<RouterClient> RouterClient::Register(std::string_view segment, FailureInfo* failure,
                                            const ClientOptions& options) {
  FailureInfo local;
  FailureInfo& info = failure ? *failure : local;
  auto pending = PendingRegistration::Start(segment, &info, options);
  if (!pending) return Error{pending.error()};
  if (Finish(*pending) != PendingRegistration::Progress::kRegistered) {
    info = pending->failure();
    return Error{pending->error()};
  }
  return pending->TakeClient();
}

bool RouterClient::Answers(const ClientOptions& options) {
  auto pending = PendingRegistration::Connect({}, true, nullptr, options);
  return pending && Finish(*pending) == PendingRegistration::Progress::kRegistered;
}

Status RouterClient::Receive(std::vector<UniqueFd>& out) {
  bool ended = false;
  for (;;) {
    errno = 0;
    ssize_t n = ReadChunk(channel_.get(), buffer_, received_);
    if (n > 0) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
    break;
  }
  // Every hand-over byte comes with its descriptor in the same message.
  size_t taken = 0;
  size_t i = 0;
  for (; i < buffer_.size(); ++i) {
    if (buffer_[i] != kHandoverByte) {
      ended = true;
      break;
    }
    if (taken < received_.size()) {
      UniqueFd fd = std::move(received_[taken++]);
      if (IsTcpConnection(fd.get()))
        out.push_back(std::move(fd));
      else
        CloseUnwanted(std::move(fd));
    }
  }
  buffer_.erase(0, i);
  // Any descriptor without its byte is closed here.
  for (; taken < received_.size(); ++taken) CloseUnwanted(std::move(received_[taken]));
  received_.clear();
  if (ended) {
    channel_.reset();
    return Error{"router: the registration ended"};
  }
  return Status::Ok();
}

}  // namespace vela::router
