#include "router/RouterClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/ErrnoText.h"

namespace vela::router {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what the socket holds now, bytes into `buffer` and passed descriptors into `fds`.
// The count of bytes, 0 at the end of the stream, -1 on an error (errno; EAGAIN: nothing yet).
ssize_t ReadChunk(int fd, std::string& buffer, std::vector<UniqueFd>& fds) {
  char data[512];
  iovec iov{data, sizeof data};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      fds.emplace_back(received);
    }
  }
  buffer.append(data, static_cast<size_t>(n));
  return n;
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

// One protocol conversation with a deadline: the channel, what was read, and the failure.
struct Conversation {
  UniqueFd fd;
  std::string buffer;
  std::vector<UniqueFd> fds;
  Clock::time_point deadline;
  RouterClient::FailureInfo info;

  Error Fail(RouterClient::Failure kind, std::string text) {
    info.kind = kind;
    return Error{"router: " + std::move(text)};
  }

  Result<std::string> ReadLine() {
    for (;;) {
      size_t end = buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return line;
      }
      if (buffer.size() >= kMaxLine) return Fail(RouterClient::Failure::kBroken, "answer too long");
      ssize_t n = ReadChunk(fd.get(), buffer, fds);
      if (n > 0) continue;
      if (n == 0) return Fail(RouterClient::Failure::kBroken, "connection closed");
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(RouterClient::Failure::kBroken, ErrnoText(errno));
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Fail(RouterClient::Failure::kBroken, "no answer in time");
      pollfd p{fd.get(), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
        return Fail(RouterClient::Failure::kBroken, ErrnoText(errno));
    }
  }
};

// Connects and reads the greeting.
Result<Conversation> Open(const ClientOptions& options, RouterClient::FailureInfo& info) {
  Conversation c;
  c.deadline = Clock::now() + options.timeout;
  auto fail = [&](RouterClient::Failure kind, std::string text) {
    info.kind = kind;
    return Error{"router: " + std::move(text)};
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (options.socketPath.size() >= sizeof addr.sun_path)
    return fail(RouterClient::Failure::kNotInstalled, "path too long");
  std::memcpy(addr.sun_path, options.socketPath.data(), options.socketPath.size());
  c.fd = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!c.fd.valid()) return fail(RouterClient::Failure::kBroken, ErrnoText(errno));
  if (connect(c.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    // Nothing there, or a socket file that nobody listens on any more.
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR)
      return fail(RouterClient::Failure::kNotInstalled, options.socketPath + ": " + ErrnoText(err));
    return fail(RouterClient::Failure::kBroken, options.socketPath + ": " + ErrnoText(err));
  }
  auto line = c.ReadLine();
  if (!line) {
    info = c.info;
    return Error{line.error()};
  }
  auto version = ParseGreeting(*line);
  if (!version) return fail(RouterClient::Failure::kBroken, "unexpected greeting");
  info.routerVersion = *version;
  if (*version != kProtocolVersion)
    return fail(RouterClient::Failure::kOtherVersion, "protocol version " + std::to_string(*version) +
                                                          " answers, this program speaks " +
                                                          std::to_string(kProtocolVersion));
  c.info = info;
  return c;
}

}  // namespace

Result<RouterClient> RouterClient::Register(std::string_view segment, FailureInfo* failure,
                                            const ClientOptions& options) {
  FailureInfo local;
  FailureInfo& info = failure ? *failure : local;
  info = {};
  if (!IsValidSegment(segment)) {
    info.kind = Failure::kRefused;
    info.refusal = Refusal::kInvalid;
    return Error{"router: not a run segment"};
  }
  auto opened = Open(options, info);
  if (!opened) return Error{opened.error()};
  Conversation& c = *opened;
  std::string request = RegisterLine(segment);
  // A router that refuses every registration of this user answers before the request and
  // closes: then sending fails, and its answer is still there to read.
  if (send(c.fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) &&
      errno != EPIPE && errno != ECONNRESET) {
    info.kind = Failure::kBroken;
    return Error{"router: " + ErrnoText(errno)};
  }
  auto line = c.ReadLine();
  if (!line) {
    info = c.info;
    return Error{line.error()};
  }
  if (*line == kOkLine) {
    RouterClient client(std::move(c.fd));
    client.buffer_ = std::move(c.buffer);
    client.received_ = std::move(c.fds);
    return client;
  }
  if (auto why = ParseRefused(*line)) {
    info.kind = Failure::kRefused;
    info.refusal = *why;
    return Error{"router: " + std::string(RefusalText(*why))};
  }
  info.kind = Failure::kBroken;
  return Error{"router: unexpected answer"};
}

bool RouterClient::Answers(const ClientOptions& options) {
  FailureInfo info;
  return Open(options, info).ok();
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
      if (IsTcpConnection(fd.get())) out.push_back(std::move(fd));
    }
  }
  buffer_.erase(0, i);
  received_.clear();  // any descriptor without its byte is closed here
  if (ended) {
    channel_.reset();
    return Error{"router: the registration ended"};
  }
  return Status::Ok();
}

}  // namespace vela::router
