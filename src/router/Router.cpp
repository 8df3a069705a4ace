#include "router/Router.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "router/Handover.h"
#include "router/RequestLine.h"
#include "router/RouterProtocol.h"
#include "router/SocketOwner.h"
#include "support/ErrnoText.h"

namespace vela::router {
namespace {

using Clock = std::chrono::steady_clock;

// How much of a new connection is looked at to find its request target.
constexpr size_t kPeekLimit = 8192;
// Send buffer of a registration channel: it bounds the connections on their way to a
// program that does not take them (each is a descriptor in flight, charged to the router).
constexpr int kChannelSendBuffer = 32 * 1024;

// The router's own answers. Each closes the connection.
std::string_view StatusLine(int status) {
  switch (status) {
    case 400:
      return "400 Bad Request";
    case 403:
      return "403 Forbidden";
    case 404:
      return "404 Not Found";
    default:
      return "503 Service Unavailable";
  }
}

std::string AnswerText(int status) {
  std::string body = std::string(StatusLine(status)) + "\n";
  return "HTTP/1.1 " + std::string(StatusLine(status)) +
         "\r\n"
         "Content-Type: text/plain\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Connection: close\r\n"
         "Cache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Cross-Origin-Resource-Policy: same-origin\r\n"
         "\r\n" +
         body;
}

uid_t PeerCredUid(int fd, bool& ok) {
  ucred cred{};
  socklen_t len = sizeof cred;
  ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
  return cred.uid;
}

}  // namespace

struct Router::Impl {
  ListenSockets sockets;
  RouterConfig config;
  PeerUidLookup peerUid;
  UniqueFd epoll;

  // A connection the router holds: a TCP client waiting for its request line, or a
  // program's registration channel.
  struct Conn {
    bool channel = false;
    Clock::time_point deadline;  // waiting client or unregistered channel
    uid_t uid = 0;               // channel: the program's user
    std::string segment;         // channel: the registered run segment, once registered
    std::string input;           // channel: bytes of the REGISTER line so far
  };
  std::map<int, Conn> conns;
  std::set<std::pair<Clock::time_point, int>> waiting;     // TCP clients, oldest first
  std::set<std::pair<Clock::time_point, int>> handshakes;  // channels not registered yet
  std::map<std::string, int, std::less<>> segments;        // run segment -> channel
  std::map<uid_t, size_t> channelsPerUser;

  bool Watch(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  void Close(int fd) {
    auto it = conns.find(fd);
    if (it != conns.end()) {
      Conn& c = it->second;
      if (c.channel) {
        handshakes.erase({c.deadline, fd});
        if (!c.segment.empty()) segments.erase(c.segment);
        if (--channelsPerUser[c.uid] == 0) channelsPerUser.erase(c.uid);
      } else {
        waiting.erase({c.deadline, fd});
      }
      conns.erase(it);
    }
    epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
  }

  void AcceptClients(int listenFd);
  void AcceptChannels();
  void OnClient(int fd);
  void Answer(int fd, size_t peeked, int status);
  void OnChannel(int fd);
  void Expire();
  int NextTimeoutMs() const;
};

void Router::Impl::AcceptClients(int listenFd) {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: pause briefly instead of spinning on the ready socket.
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    // A full queue drops its oldest connection: a client that has not sent its request
    // line by now is the least likely to be a browser at work.
    while (!waiting.empty() && waiting.size() >= config.maxWaiting) Close(waiting.begin()->second);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Edge-triggered: the request line is only peeked at, so readiness is reported again
    // only when more bytes arrive.
    if (!Watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET)) {
      ::close(fd);
      continue;
    }
    Conn c;
    c.deadline = Clock::now() + config.requestLineTimeout;
    waiting.emplace(c.deadline, fd);
    conns.emplace(fd, std::move(c));
    // A browser sends its request line with the connection: route it before accepting
    // more, so a flood of new connections cannot evict it from the queue first.
    OnClient(fd);
  }
}

void Router::Impl::OnClient(int fd) {
  char head[kPeekLimit];
  ssize_t n = recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Close(fd);
    return;
  }
  if (n == 0) {  // closed before a request
    Close(fd);
    return;
  }
  size_t peeked = static_cast<size_t>(n);
  RequestHead request = ParseRequestHead(std::string_view(head, peeked), peeked == sizeof head);
  if (request.kind == HeadKind::kNeedMore) return;
  if (request.kind == HeadKind::kBad) return Answer(fd, peeked, 400);
  auto owner = segments.find(request.segment);
  if (request.segment.empty() || owner == segments.end()) return Answer(fd, peeked, 404);

  // One user's pages are never passed to another user's client.
  auto clientUid = peerUid(fd);
  if (!clientUid || *clientUid != conns[owner->second].uid) return Answer(fd, peeked, 403);
  if (SendConnection(owner->second, fd)) return Close(fd);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ETOOMANYREFS)
    return Answer(fd, peeked, 503);  // the program does not take its connections fast enough
  // The program has gone and its channel's end is still on its way: the segment is free.
  Close(owner->second);
  Answer(fd, peeked, 404);
}

void Router::Impl::Answer(int fd, size_t peeked, int status) {
  // The request bytes are read first: closing a socket with unread input resets the
  // connection, and the client might lose the answer.
  std::string drain(peeked, '\0');
  [[maybe_unused]] ssize_t r = recv(fd, drain.data(), drain.size(), MSG_DONTWAIT);
  std::string answer = AnswerText(status);
  [[maybe_unused]] ssize_t w = send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  Close(fd);
}

void Router::Impl::AcceptChannels() {
  for (;;) {
    int fd = accept4(sockets.registration.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    bool ok = false;
    uid_t uid = PeerCredUid(fd, ok);
    std::string greeting = GreetingLine();
    if (!ok) {
      ::close(fd);
      continue;
    }
    auto held = channelsPerUser.find(uid);
    if (held != channelsPerUser.end() && held->second >= config.maxChannelsPerUser) {
      std::string refused = greeting + RefusedLine(Refusal::kLimit);
      [[maybe_unused]] ssize_t w = send(fd, refused.data(), refused.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kChannelSendBuffer, sizeof kChannelSendBuffer);
    if (send(fd, greeting.data(), greeting.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
            static_cast<ssize_t>(greeting.size()) ||
        !Watch(fd, EPOLLIN | EPOLLRDHUP)) {
      ::close(fd);
      continue;
    }
    Conn c;
    c.channel = true;
    c.uid = uid;
    c.deadline = Clock::now() + config.registerTimeout;
    handshakes.emplace(c.deadline, fd);
    ++channelsPerUser[uid];
    conns.emplace(fd, std::move(c));
  }
}

void Router::Impl::OnChannel(int fd) {
  Conn& c = conns[fd];
  char data[kMaxLine];
  ssize_t n = recv(fd, data, sizeof data, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // The end of the connection ends its registration; a registered program sends nothing.
  if (n <= 0 || !c.segment.empty()) return Close(fd);
  c.input.append(data, static_cast<size_t>(n));
  size_t end = c.input.find('\n');
  if (end == std::string::npos) {
    if (c.input.size() < kMaxLine) return;
    end = c.input.size();
  }
  auto segment = ParseRegister(std::string_view(c.input).substr(0, end));
  std::string reply;
  if (!segment || end + 1 != c.input.size()) {
    reply = RefusedLine(Refusal::kInvalid);
  } else if (segments.contains(*segment)) {
    // A segment held by a live connection is nobody else's, the same user's included.
    reply = RefusedLine(Refusal::kInUse);
  } else {
    reply = OkLine();
  }
  if (send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()) ||
      reply != OkLine())
    return Close(fd);
  handshakes.erase({c.deadline, fd});
  c.input.clear();
  c.segment = std::move(*segment);
  segments.emplace(c.segment, fd);
}

void Router::Impl::Expire() {
  auto now = Clock::now();
  while (!waiting.empty() && waiting.begin()->first <= now) Close(waiting.begin()->second);
  while (!handshakes.empty() && handshakes.begin()->first <= now) Close(handshakes.begin()->second);
}

int Router::Impl::NextTimeoutMs() const {
  std::optional<Clock::time_point> next;
  if (!waiting.empty()) next = waiting.begin()->first;
  if (!handshakes.empty()) next = next ? std::min(*next, handshakes.begin()->first) : handshakes.begin()->first;
  if (!next) return -1;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

Router::Router(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Router::~Router() {
  if (!impl_) return;
  for (auto& [fd, conn] : impl_->conns) ::close(fd);
}

Result<std::unique_ptr<Router>> Router::Create(ListenSockets sockets, const RouterConfig& config,
                                               PeerUidLookup peerUid) {
  auto impl = std::make_unique<Impl>();
  impl->sockets = std::move(sockets);
  impl->config = config;
  impl->config.maxWaiting = std::max<size_t>(config.maxWaiting, 1);
  impl->peerUid = peerUid ? std::move(peerUid) : PeerUidLookup(LocalPeerUid);
  impl->epoll = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
  if (!impl->epoll.valid()) return Error{"epoll: " + ErrnoText(errno)};
  for (int fd : {impl->sockets.tcp4.get(), impl->sockets.tcp6.get(), impl->sockets.registration.get()})
    if (fd >= 0 && !impl->Watch(fd, EPOLLIN)) return Error{"epoll: " + ErrnoText(errno)};
  return std::unique_ptr<Router>(new Router(std::move(impl)));
}

Status Router::Run(int stopFd) {
  Impl& r = *impl_;
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.fd = stopFd;
  if (epoll_ctl(r.epoll.get(), EPOLL_CTL_ADD, stopFd, &stop) != 0) return Error{"epoll: " + ErrnoText(errno)};
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(r.epoll.get(), events, 64, r.NextTimeoutMs());
    if (n < 0 && errno != EINTR) return Error{"epoll: " + ErrnoText(errno)};
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == stopFd) {
        epoll_ctl(r.epoll.get(), EPOLL_CTL_DEL, stopFd, nullptr);
        return Status::Ok();
      }
      if (fd == r.sockets.tcp4.get() || fd == r.sockets.tcp6.get()) {
        r.AcceptClients(fd);
      } else if (fd == r.sockets.registration.get()) {
        r.AcceptChannels();
      } else {
        // An earlier event of this round may have closed it (evicted from the queue).
        auto it = r.conns.find(fd);
        if (it == r.conns.end()) continue;
        if (it->second.channel)
          r.OnChannel(fd);
        else
          r.OnClient(fd);
      }
    }
    r.Expire();
  }
}

}  // namespace vela::router
