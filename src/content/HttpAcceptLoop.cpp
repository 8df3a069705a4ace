// The accept thread of HttpService: new connections from the listening sockets (routed by
// their request line), from the program's other processes and from the router, handed to
// the workers with the verdict of the owner check; and the deadlines of all of them.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "content/Handover.h"
#include "content/HttpServiceImpl.h"
#include "content/RequestRouting.h"
#include "content/WebResponse.h"
#include "router/SocketOwner.h"

namespace vela {
namespace {

// How much of a new connection is looked at to find its request line: the longest line
// taken, its line end, and some empty lines before it.
constexpr size_t kPeekLimit = kMaxRequestLineBytes + 64;
// A process that passes a connection must send it at once.
constexpr auto kHandoverTimeout = std::chrono::seconds(5);
// How often a registration the router ended is tried again.
constexpr auto kRegisterRetry = std::chrono::seconds(1);
// New connections taken from one listening socket per wake-up. The rest wait in the
// kernel's backlog while the clients that are ready already are served: a flood of new
// connections cannot starve the rest of the loop.
constexpr int kAcceptsPerWake = 32;

}  // namespace

void HttpService::Impl::Run() {
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(epoll.get(), events, 64, NextTimeoutMs());
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake.get()) return;
      if (registering && fd == registering->fd()) {
        ContinueRegistration();
      } else if (fd == listen4.get() || fd == listen6.get()) {
        AcceptClients(fd);
      } else if (fd == handover.get()) {
        AcceptSenders();
      } else if (router && fd == router->fd()) {
        ReceiveFromRouter();
      } else {
        auto it = pending.find(fd);
        if (it == pending.end()) continue;
        if (it->second.kind == Kind::kClient)
          RouteClient(fd);
        else
          ReceiveHandover(fd);
      }
    }
    ExpirePending();
    guard->Expire(Clock::now());
    if (registering && registering->deadline() <= Clock::now()) ContinueRegistration();
    if (registerAgainAt && *registerAgainAt <= Clock::now()) RegisterAgain();
  }
}

void HttpService::Impl::ReceiveFromRouter() {
  std::vector<UniqueFd> received;
  Status status = router->Receive(received);
  for (UniqueFd& fd : received) {
    // The router checked the client's user; the connection goes to the workers unread.
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    if (getpeername(fd.get(), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags != -1) fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    AddToDaemon(fd.release(), reinterpret_cast<const sockaddr*>(&peer), peerLen, true);
  }
  if (!status) {
    // The router stopped or restarted: our segment is free there again; register anew.
    epoll_ctl(epoll.get(), EPOLL_CTL_DEL, router->fd(), nullptr);
    router.reset();
    registerAgainAt = Clock::now();
  }
}

void HttpService::Impl::RegisterAgain() {
  // Started here and continued as the router answers: the loop never waits for it.
  registerAgainAt.reset();
  router::ClientOptions options;
  if (!config.routerSocketPath.empty()) options.socketPath = config.routerSocketPath;
  auto pending = router::PendingRegistration::Start(config.segment, nullptr, options);
  if (!pending) {
    registerAgainAt = Clock::now() + kRegisterRetry;
    return;
  }
  registering.emplace(std::move(pending).value());
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = registering->fd();
  if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, registering->fd(), &ev) != 0) {
    registering.reset();
    registerAgainAt = Clock::now() + kRegisterRetry;
  }
}

void HttpService::Impl::ContinueRegistration() {
  using Progress = router::PendingRegistration::Progress;
  Progress progress = registering->Continue();
  if (progress == Progress::kWaiting) return;
  if (progress == Progress::kRegistered) {
    // The same descriptor goes on as the channel; it stays in the epoll set.
    router.emplace(registering->TakeClient());
    registering.reset();
    return;
  }
  // A failed registration has closed its descriptor, which left the epoll set with it.
  const router::RouterClient::FailureInfo info = registering->failure();
  const std::string text = registering->error();
  registering.reset();
  if (info.kind == router::RouterClient::Failure::kRefused && info.refusal == router::Refusal::kInUse) {
    // Another program of this user registered our segment while the router was away (the
    // router keeps each user's segments apart): its pages would be shown under our
    // address. Stop and say so rather than try again and again.
    if (config.onSegmentLost) config.onSegmentLost(text);
    return;
  }
  registerAgainAt = Clock::now() + kRegisterRetry;
}

void HttpService::Impl::AcceptClients(int listenFd) {
  for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: pause briefly instead of spinning on the ready socket.
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    // Another user's client (or one the kernel cannot name) is answered here and now: it
    // takes no place in the waiting queue and never reaches the workers.
    if (Result<uid_t> owner = router::LocalPeerUid(fd); !owner || *owner != uid) {
      AnswerAndClose(fd, 403, "Forbidden");
      continue;
    }
    // A full queue loses its oldest waiting client, never the new one: idle connections
    // cannot keep the program's own browser out.
    if (pending.size() >= config.pendingLimit) {
      auto oldest = std::find_if(deadlines.begin(), deadlines.end(),
                                 [&](const auto& d) { return pending.at(d.second).kind == Kind::kClient; });
      if (oldest == deadlines.end()) {
        ::close(fd);
        continue;
      }
      Drop(oldest->second);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    AddPending(fd, Kind::kClient, &addr, len, std::chrono::seconds(config.requestLineTimeoutSeconds));
    // A browser sends its request line with the connection: route it at once.
    if (pending.count(fd)) RouteClient(fd);
  }
}

void HttpService::Impl::AcceptSenders() {
  for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
    int fd = accept4(handover.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    // Only processes of our own user may pass us connections. Another user's process may
    // have queued a descriptor already, whose close must not happen on this thread.
    if (!PeerHasUid(fd, uid) || pending.size() >= config.pendingLimit) {
      DiscardUnixSocket(fd);
      continue;
    }
    AddPending(fd, Kind::kSender, nullptr, 0, kHandoverTimeout);
  }
}

void HttpService::Impl::AddPending(int fd, Kind kind, const sockaddr_storage* addr, socklen_t addrLen,
                                   Clock::duration wait) {
  Pending p{kind, {}, addrLen, Clock::now() + wait};
  if (addr) p.addr = *addr;
  // Edge-triggered: the request line is only peeked at, so readiness is reported again
  // only when more bytes arrive.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    ::close(fd);
    return;
  }
  pending[fd] = p;
  deadlines.emplace(p.deadline, fd);
}

void HttpService::Impl::Forget(int fd) {
  auto it = pending.find(fd);
  if (it == pending.end()) return;
  epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
  deadlines.erase({it->second.deadline, fd});
  pending.erase(it);
}

void HttpService::Impl::Drop(int fd) {
  auto it = pending.find(fd);
  const bool sender = it != pending.end() && it->second.kind == Kind::kSender;
  Forget(fd);
  if (sender)
    DiscardUnixSocket(fd);
  else
    ::close(fd);
}

void HttpService::Impl::RouteClient(int fd) {
  char head[kPeekLimit];
  ssize_t n = recv(fd, head, sizeof head, MSG_PEEK);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Drop(fd);
    return;
  }
  if (n == 0) {  // closed before a request
    Drop(fd);
    return;
  }
  const std::string_view bytes(head, static_cast<size_t>(n));
  Pending& waiting = pending[fd];
  if (bytes.size() == waiting.line.scanned) return;  // nothing new arrived
  RequestLineState line = ScanRequestLine(bytes, waiting.line);
  if (line == RequestLineState::kNeedMore && bytes.size() < sizeof head) return;
  if (line != RequestLineState::kComplete) {
    Forget(fd);
    AnswerAndClose(fd, 414, "URI Too Long");
    return;
  }
  Route route = RouteRequestHead(bytes, config.segment, true);
  Pending p = waiting;
  Forget(fd);
  if (route.kind == RouteKind::kOther && PassToOwner(route.segment, fd)) {
    ::close(fd);
    return;
  }
  AddToDaemon(fd, reinterpret_cast<const sockaddr*>(&p.addr), p.addrLen, false);
}

bool HttpService::Impl::PassToOwner(const std::string& segment, int fd) {
  // Non-blocking throughout: an owner that is gone refuses the connection, one that is
  // stuck with a full backlog makes connect fail at once; either way we answer ourselves.
  Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return false;
  RefuseDescriptors(s.get());  // it only sends
  sockaddr_un addr;
  socklen_t addrLen = AbstractAddress(HandoverSocketName(port, segment), addr);
  if (connect(s.get(), reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) return false;
  if (!PeerHasUid(s.get(), uid)) return false;
  return SendDescriptor(s.get(), fd, MSG_DONTWAIT);
}

void HttpService::Impl::ReceiveHandover(int fd) {
  std::vector<int> received;
  bool complete = false;
  if (!ReceiveDescriptors(fd, received, complete)) return;
  Drop(fd);
  for (size_t i = 0; i < received.size(); ++i) {
    int r = received[i];
    // Take only the one connected TCP socket a hand-over carries.
    sockaddr_storage peer{};
    socklen_t peerLen = 0;
    if (!complete || i > 0 || !IsConnectedTcpSocket(r, peer, peerLen)) {
      DiscardDescriptor(r);
      continue;
    }
    int flags = fcntl(r, F_GETFL);
    if (flags != -1) fcntl(r, F_SETFL, flags | O_NONBLOCK);
    AddToDaemon(r, reinterpret_cast<const sockaddr*>(&peer), peerLen, false);
  }
}

void HttpService::Impl::AddToDaemon(int fd, const sockaddr* addr, socklen_t addrLen, bool ownerChecked) {
  // Only the program's own user is served; a client of another user (or one the kernel
  // cannot name) is answered 403 here and never reaches the workers.
  if (!ownerChecked) {
    Result<uid_t> owner = router::LocalPeerUid(fd);
    if (!owner || *owner != uid) {
      AnswerAndClose(fd, 403, "Forbidden");
      return;
    }
  }
  guard->Expect(fd, false);
  // The daemon owns the socket from here on, also when it refuses it (then it closes it).
  if (MHD_add_connection(daemon, fd, addr, addrLen) != MHD_YES) guard->Cancel(fd);
}

void HttpService::Impl::AnswerAndClose(int fd, int status, const char* reason) {
  // One fixed answer, sent without waiting: a client that does not take it loses it. What
  // the client sent so far is read first, so the close does not reset the connection
  // before the answer is read.
  const std::string answer = FixedAnswer(status, reason);
  [[maybe_unused]] ssize_t sent = send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 4 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

int HttpService::Impl::NextTimeoutMs() const {
  // The request-header deadlines are looked at every second; the waiting clients' and the
  // next registration at their own times.
  auto next = Clock::now() + std::chrono::seconds(1);
  if (!deadlines.empty()) next = std::min(next, deadlines.begin()->first);
  if (registerAgainAt) next = std::min(next, *registerAgainAt);
  if (registering) next = std::min(next, registering->deadline());
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 1000));
}

void HttpService::Impl::ExpirePending() {
  auto now = Clock::now();
  while (!deadlines.empty() && deadlines.begin()->first <= now) Drop(deadlines.begin()->second);
}

}  // namespace vela
