#include "content/HttpService.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <typeinfo>
#include <utility>

#include "content/ConnectionGuard.h"
#include "content/Handover.h"
#include "content/LoopbackListener.h"
#include "content/RequestRouting.h"
#include "router/RouterClient.h"
#include "router/SocketOwner.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"

namespace vela {
namespace {

using Clock = std::chrono::steady_clock;

// How much of a new connection is looked at to find its request target.
constexpr size_t kPeekLimit = 8192;
// A process that passes a connection must send it at once.
constexpr auto kHandoverTimeout = std::chrono::seconds(5);
// The only port the router serves.
constexpr uint16_t kRouterPort = 80;
// How often a registration the router ended is tried again.
constexpr auto kRegisterRetry = std::chrono::seconds(1);

// Markers of a request's progress, kept in libmicrohttpd's per-request pointer.
char requestLineSeen;
char headerSeen;

// Headers every answer carries: no content sniffing, and no reading of our answers by pages
// of other origins.
bool AddSafetyHeaders(MHD_Response* r) {
  return MHD_add_response_header(r, "X-Content-Type-Options", "nosniff") == MHD_YES &&
         MHD_add_response_header(r, "Cross-Origin-Resource-Policy", "same-origin") == MHD_YES;
}

using Fd = UniqueFd;

MHD_Result QueueResponse(MHD_Connection* connection, WebResponse&& response) {
  // The body is handed to the daemon as it is and freed when the daemon is done with it.
  auto* body = new std::vector<uint8_t>(std::move(response.Content));
  MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), [](void* cls) { delete static_cast<std::vector<uint8_t>*>(cls); }, body);
  if (r == nullptr) {
    delete body;
    return MHD_NO;
  }
  if ((!response.ContentType.empty() &&
       MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.ContentType.c_str()) != MHD_YES) ||
      !AddSafetyHeaders(r)) {
    MHD_destroy_response(r);
    return MHD_NO;
  }
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.StatusCode), r);
  MHD_destroy_response(r);
  return result;
}

}  // namespace

struct HttpService::Impl {
  HttpServiceConfig config;
  Handler handler;
  std::string basePath;  // "/PAGEHOST/<segment>/"
  uint16_t port = 0;
  uid_t uid = geteuid();

  Fd listen4, listen6, handover, epoll, wake;
  int daemonListen = -1;  // owned by the daemon while it runs
  MHD_Daemon* daemon = nullptr;
  std::thread thread;
  std::unique_ptr<ConnectionGuard> guard;

  // The router path: the registration channel, and when to register again after the
  // router ended it (stopped or restarted).
  bool viaRouter = false;
  std::optional<router::RouterClient> router;
  std::optional<Clock::time_point> registerAgainAt;

  // Connections accepted by the accept thread and not yet routed: new clients waiting for
  // their request line, and senders of a hand-over waiting for their message.
  enum class Kind { kClient, kSender };
  struct Pending {
    Kind kind;
    sockaddr_storage addr;
    socklen_t addrLen;
    Clock::time_point deadline;
  };
  std::map<int, Pending> pending;
  std::set<std::pair<Clock::time_point, int>> deadlines;

  ~Impl() { Stop(); }

  Status Open(Failure* failure);
  Status OpenListeners(Failure* failure);
  Status Register(Failure* failure, bool* notInstalled);
  Status StartDaemon(Failure* failure);
  void Stop();
  void Run();

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadDataSize,
                              void** requestContext);
  static void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode code);
  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  static ConnectionGuard::Connection* GuardOf(MHD_Connection* connection);

  void AcceptClients(int listenFd);
  void AcceptSenders();
  void AddPending(int fd, Kind kind, const sockaddr_storage* addr, socklen_t addrLen, Clock::duration wait);
  void Forget(int fd);
  void Drop(int fd);
  void RouteClient(int fd);
  void ReceiveHandover(int fd);
  bool PassToOwner(const std::string& segment, int fd);
  void AddToDaemon(int fd, const sockaddr* addr, socklen_t addrLen, bool ownerChecked);
  void ReceiveFromRouter();
  void RegisterAgain();
  int NextTimeoutMs() const;
  void ExpirePending();
};

namespace {

Status FailWith(HttpService::Failure* failure, HttpService::Failure kind, std::string text) {
  if (failure) *failure = kind;
  return Status(Error{std::move(text)});
}

}  // namespace

Status HttpService::Impl::Open(Failure* failure) {
  bool direct = true;
  if (config.port == kRouterPort && config.useRouter) {
    bool notInstalled = false;
    Status registered = Register(failure, &notInstalled);
    if (registered) {
      direct = false;
    } else if (!notInstalled) {
      return registered;
    }
  }
  if (direct) {
    if (Status opened = OpenListeners(failure); !opened) return opened;
  }
  if (Status started = StartDaemon(failure); !started) return started;

  epoll = Fd(epoll_create1(EPOLL_CLOEXEC));
  wake = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll.valid() || !wake.valid()) return FailWith(failure, Failure::kOther, "accept thread: " + ErrnoText(errno));
  for (int fd : {listen4.get(), listen6.get(), handover.get(), wake.get(), router ? router->fd() : -1}) {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
      return FailWith(failure, Failure::kOther, "accept thread: " + ErrnoText(errno));
  }
  thread = std::thread([this] { Run(); });
  return Status::Ok();
}

Status HttpService::Impl::Register(Failure* failure, bool* notInstalled) {
  router::ClientOptions options;
  if (!config.routerSocketPath.empty()) options.socketPath = config.routerSocketPath;
  router::RouterClient::FailureInfo info;
  auto client = router::RouterClient::Register(config.segment, &info, options);
  if (client) {
    router.emplace(std::move(client).value());
    viaRouter = true;
    port = kRouterPort;
    return Status::Ok();
  }
  using RF = router::RouterClient::Failure;
  switch (info.kind) {
    case RF::kNotInstalled:
    case RF::kOtherVersion:  // an older router counts as not installed
      *notInstalled = true;
      return Error{client.error()};
    case RF::kRefused:
      if (info.refusal == router::Refusal::kInUse)
        return FailWith(failure, Failure::kSegmentInUse, "router: " + client.error());
      return FailWith(failure, Failure::kRouterRefused, "router: " + client.error());
    default:
      return FailWith(failure, Failure::kRouterRefused, "router: " + client.error());
  }
}

Status HttpService::Impl::OpenListeners(Failure* failure) {
  // Why a bind failed, for the caller's answer to the user: no right to the port, or the
  // port held by a program we cannot share it with (another user's, or no SO_REUSEPORT).
  auto bindFailure = [&](int err) {
    if (config.port != 0 && (err == EACCES || err == EPERM)) return Failure::kNoRights;
    if (config.port != 0 && err == EADDRINUSE) return Failure::kPortHeld;
    return Failure::kOther;
  };
  // Both loopback addresses at one port; with port 0 the system picks it on the first bind
  // and the second may find it taken on the other address, so try a few.
  for (int attempt = 0;; ++attempt) {
    int err = 0;
    auto v4 = ListenLoopback(AF_INET, config.port, err);
    if (!v4) return FailWith(failure, bindFailure(err), v4.error());
    uint16_t bound = BoundPort(v4->get());
    auto v6 = ListenLoopback(AF_INET6, bound, err);
    if (!v6) {
      // No IPv6 on this system (or no ::1): 127.0.0.1 alone serves "localhost".
      if (err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT) {
        listen4 = std::move(*v4);
      } else if (config.port == 0 && err == EADDRINUSE && attempt < 10) {
        continue;
      } else {
        return FailWith(failure, bindFailure(err), v6.error());
      }
    } else {
      listen4 = std::move(*v4);
      listen6 = std::move(*v6);
    }
    port = bound;
    break;
  }

  handover = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!handover.valid()) return FailWith(failure, Failure::kOther, "hand-over socket: " + ErrnoText(errno));
  sockaddr_un addr;
  socklen_t addrLen = AbstractAddress(HandoverSocketName(port, config.segment), addr);
  if (bind(handover.get(), reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
    int err = errno;
    return FailWith(failure, err == EADDRINUSE ? Failure::kSegmentInUse : Failure::kOther,
                    "hand-over socket: " + ErrnoText(err));
  }
  if (listen(handover.get(), SOMAXCONN) != 0)
    return FailWith(failure, Failure::kOther, "hand-over socket: " + ErrnoText(errno));
  return Status::Ok();
}

Status HttpService::Impl::StartDaemon(Failure* failure) {
  guard = std::make_unique<ConnectionGuard>(ConnectionGuard::Limits{
      std::chrono::seconds(config.headerTimeoutSeconds), std::chrono::seconds(config.connectionTimeoutSeconds)});
  // The daemon's thread pool needs a listening socket of its own; it gets an unnamed
  // (auto-bound abstract) Unix socket, and every real connection is added to it by us.
  Fd daemonSocket(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sa_family_t family = AF_UNIX;
  if (!daemonSocket.valid() || bind(daemonSocket.get(), reinterpret_cast<sockaddr*>(&family), sizeof family) != 0 ||
      listen(daemonSocket.get(), 1) != 0)
    return FailWith(failure, Failure::kOther, "worker socket: " + ErrnoText(errno));

  unsigned threads = config.threads;
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  daemon =
      MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, nullptr, nullptr,
                       &Impl::OnRequest, this, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(daemonSocket.get()),
                       MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT, config.connectionLimit,
                       MHD_OPTION_CONNECTION_TIMEOUT, config.connectionTimeoutSeconds, MHD_OPTION_URI_LOG_CALLBACK,
                       &Impl::OnRequestLine, this, MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, this,
                       MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, this, MHD_OPTION_END);
  if (daemon == nullptr) {
    // Whether the daemon closed the socket it was given on failure is not promised; close
    // it only when it is still ours.
    if (fcntl(daemonSocket.get(), F_GETFD) == -1) daemonSocket.release();
    return FailWith(failure, Failure::kOther, "could not start the HTTP worker threads");
  }
  daemonListen = daemonSocket.release();
  return Status::Ok();
}

void HttpService::Impl::Stop() {
  if (thread.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake.get(), &one, sizeof one);
    thread.join();
  }
  for (auto& [fd, p] : pending) ::close(fd);
  pending.clear();
  deadlines.clear();
  listen4.reset();
  listen6.reset();
  handover.reset();
  router.reset();
  if (daemon != nullptr) {
    // Taking the listening socket back first makes closing it ours, after the stop.
    MHD_socket fd = MHD_quiesce_daemon(daemon);
    MHD_stop_daemon(daemon);
    daemon = nullptr;
    if (fd != MHD_INVALID_SOCKET) ::close(fd);
    daemonListen = -1;
  }
  epoll.reset();
  wake.reset();
}

ConnectionGuard::Connection* HttpService::Impl::GuardOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<ConnectionGuard::Connection*>(info->socket_context) : nullptr;
}

void HttpService::Impl::OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                     MHD_ConnectionNotificationCode code) {
  auto* self = static_cast<Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    *socketContext = self->guard->Started(info ? info->connect_fd : -1, Clock::now());
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
    self->guard->Closed(static_cast<ConnectionGuard::Connection*>(*socketContext));
    *socketContext = nullptr;
  }
}

void* HttpService::Impl::OnRequestLine(void* cls, const char*, MHD_Connection* connection) {
  if (auto* c = GuardOf(connection)) static_cast<Impl*>(cls)->guard->RequestLine(c, Clock::now());
  return &requestLineSeen;
}

void HttpService::Impl::OnCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
  if (auto* c = GuardOf(connection)) static_cast<Impl*>(cls)->guard->Completed(c, Clock::now());
}

MHD_Result HttpService::Impl::OnRequest(void* cls, MHD_Connection* connection, const char* url, const char*,
                                        const char*, const char*, size_t* uploadDataSize, void** requestContext) {
  // The first call comes with the header; a request body follows in later calls and is
  // read and dropped; the answer goes with the last call. Every method is answered alike.
  auto* self = static_cast<Impl*>(cls);
  if (*requestContext != &headerSeen) {
    *requestContext = &headerSeen;
    ConnectionGuard::Connection* c = GuardOf(connection);
    if (c) self->guard->HeaderDone(c);
    // Answered at once, the body unread: a client of another user, or a request for another
    // site's name (the connection is closed after the answer).
    WebResponse refused;
    if (c == nullptr || self->guard->Forbidden(c)) {
      refused.StatusCode = 403;
    } else {
      const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
      if (host == nullptr || !IsLoopbackHost(host, self->port)) refused.StatusCode = 421;
    }
    if (refused.StatusCode != 200) return QueueResponse(connection, std::move(refused));
    return MHD_YES;
  }
  if (*uploadDataSize != 0) {
    *uploadDataSize = 0;
    return MHD_YES;
  }
  std::string_view path(url);
  WebResponse response;
  if (!path.starts_with(self->basePath)) {
    response.StatusCode = 404;
  } else {
    try {
      response = self->handler(path);
    } catch (const std::exception& e) {
      response = ExceptionResponse(e);
    } catch (...) {
      response = ExceptionResponse(std::runtime_error("unknown error"));
    }
  }
  return QueueResponse(connection, std::move(response));
}

void HttpService::Impl::Run() {
  epoll_event events[64];
  for (;;) {
    int n = epoll_wait(epoll.get(), events, 64, NextTimeoutMs());
    if (n < 0 && errno != EINTR) return;
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake.get()) return;
      if (fd == listen4.get() || fd == listen6.get()) {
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
  router::ClientOptions options;
  if (!config.routerSocketPath.empty()) options.socketPath = config.routerSocketPath;
  auto client = router::RouterClient::Register(config.segment, nullptr, options);
  if (!client) {
    registerAgainAt = Clock::now() + kRegisterRetry;
    return;
  }
  router.emplace(std::move(client).value());
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = router->fd();
  if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, router->fd(), &ev) != 0) {
    router.reset();
    registerAgainAt = Clock::now() + kRegisterRetry;
    return;
  }
  registerAgainAt.reset();
}

void HttpService::Impl::AcceptClients(int listenFd) {
  for (;;) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: pause briefly instead of spinning on the ready socket.
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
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
  for (;;) {
    int fd = accept4(handover.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    // Only processes of our own user may pass us connections.
    if (!PeerHasUid(fd, uid) || pending.size() >= config.pendingLimit) {
      ::close(fd);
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
  Forget(fd);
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
  Route route = RouteRequestHead(std::string_view(head, static_cast<size_t>(n)), config.segment,
                                 static_cast<size_t>(n) == sizeof head);
  if (route.kind == RouteKind::kNeedMore) return;
  Pending p = pending[fd];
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
  for (int r : received) {
    // Take only connected TCP sockets.
    sockaddr_storage peer{};
    socklen_t peerLen = 0;
    if (!complete || !IsConnectedTcpSocket(r, peer, peerLen)) {
      ::close(r);
      continue;
    }
    int flags = fcntl(r, F_GETFL);
    if (flags != -1) fcntl(r, F_SETFL, flags | O_NONBLOCK);
    AddToDaemon(r, reinterpret_cast<const sockaddr*>(&peer), peerLen, false);
  }
}

void HttpService::Impl::AddToDaemon(int fd, const sockaddr* addr, socklen_t addrLen, bool ownerChecked) {
  // Only the program's own user is served; a client of another user (or one the kernel
  // cannot name) is answered 403 by the workers.
  bool forbidden = false;
  if (!ownerChecked) {
    Result<uid_t> owner = router::LocalPeerUid(fd);
    forbidden = !owner || *owner != uid;
  }
  guard->Expect(fd, forbidden);
  // The daemon owns the socket from here on, also when it refuses it (then it closes it).
  if (MHD_add_connection(daemon, fd, addr, addrLen) != MHD_YES) guard->Cancel(fd);
}

int HttpService::Impl::NextTimeoutMs() const {
  // The request-header deadlines are looked at every second; the waiting clients' and the
  // next registration at their own times.
  auto next = Clock::now() + std::chrono::seconds(1);
  if (!deadlines.empty()) next = std::min(next, deadlines.begin()->first);
  if (registerAgainAt) next = std::min(next, *registerAgainAt);
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 1000));
}

void HttpService::Impl::ExpirePending() {
  auto now = Clock::now();
  while (!deadlines.empty() && deadlines.begin()->first <= now) Drop(deadlines.begin()->second);
}

HttpService::HttpService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpService::~HttpService() = default;

uint16_t HttpService::port() const { return impl_->port; }

bool HttpService::viaRouter() const { return impl_->viaRouter; }

Result<std::unique_ptr<HttpService>> HttpService::Start(const HttpServiceConfig& config, Handler handler,
                                                        Failure* failure) {
  if (failure) *failure = Failure::kNone;
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  impl->handler = std::move(handler);
  impl->basePath = std::string(kUrlSpaceSegment) + config.segment + "/";
  Status opened = impl->Open(failure);
  if (!opened) return Error{opened.error()};
  return std::unique_ptr<HttpService>(new HttpService(std::move(impl)));
}

}  // namespace vela
