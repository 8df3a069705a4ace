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
#include <set>
#include <thread>
#include <typeinfo>
#include <utility>

#include "content/Handover.h"
#include "content/LoopbackListener.h"
#include "content/RequestRouting.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"

namespace vela {
namespace {

using Clock = std::chrono::steady_clock;

// How much of a new connection is looked at to find its request target.
constexpr size_t kPeekLimit = 8192;
// A process that passes a connection must send it at once.
constexpr auto kHandoverTimeout = std::chrono::seconds(5);

using Fd = UniqueFd;

// The send buffer of a streamed body (allocated with its response, not from the
// connection's memory pool, which keeps its small default).
constexpr size_t kStreamBlock = size_t{256} << 10;

ssize_t ReadBody(void* cls, uint64_t, char* buffer, size_t max) {
  try {
    const size_t n = static_cast<ResponseBody*>(cls)->Read(reinterpret_cast<uint8_t*>(buffer), max);
    if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
    return static_cast<ssize_t>(n);
  } catch (...) {
    // The daemon closes the connection: the body stays short of its Content-Length.
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
}

MHD_Response* CreateResponse(WebResponse& response) {
  if (response.Body) {
    ResponseBody* body = response.Body.release();
    MHD_Response* r = MHD_create_response_from_callback(body->size(), kStreamBlock, &ReadBody, body,
                                                        [](void* cls) { delete static_cast<ResponseBody*>(cls); });
    if (r == nullptr) delete body;
    return r;
  }
  // The body is handed to the daemon as it is and freed when the daemon is done with it.
  auto* content = new std::vector<uint8_t>(std::move(response.Content));
  MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
      content->size(), content->data(), [](void* cls) { delete static_cast<std::vector<uint8_t>*>(cls); }, content);
  if (r == nullptr) delete content;
  return r;
}

MHD_Result QueueResponse(MHD_Connection* connection, WebResponse&& response) {
  MHD_Response* r = CreateResponse(response);
  if (r == nullptr) return MHD_NO;
  if (!response.ContentType.empty() &&
      MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.ContentType.c_str()) != MHD_YES) {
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
  void Stop();
  void Run();

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadDataSize,
                              void** requestContext);

  void AcceptClients(int listenFd);
  void AcceptSenders();
  void AddPending(int fd, Kind kind, const sockaddr_storage* addr, socklen_t addrLen, Clock::duration wait);
  void Forget(int fd);
  void Drop(int fd);
  void RouteClient(int fd);
  void ReceiveHandover(int fd);
  bool PassToOwner(const std::string& segment, int fd);
  void AddToDaemon(int fd, const sockaddr* addr, socklen_t addrLen);
  int NextTimeoutMs() const;
  void ExpirePending();
};

Status HttpService::Impl::Open(Failure* failure) {
  auto failWith = [&](Failure kind, std::string text) {
    if (failure) *failure = kind;
    return Status(Error{std::move(text)});
  };

  // Both loopback addresses at one port; with port 0 the system picks it on the first bind
  // and the second may find it taken on the other address, so try a few.
  for (int attempt = 0;; ++attempt) {
    int err = 0;
    auto v4 = ListenLoopback(AF_INET, config.port, err);
    if (!v4) return failWith(Failure::kOther, v4.error());
    uint16_t bound = BoundPort(v4->get());
    auto v6 = ListenLoopback(AF_INET6, bound, err);
    if (!v6) {
      // No IPv6 on this system (or no ::1): 127.0.0.1 alone serves "localhost".
      if (err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT) {
        listen4 = std::move(*v4);
      } else if (config.port == 0 && err == EADDRINUSE && attempt < 10) {
        continue;
      } else {
        return failWith(Failure::kOther, v6.error());
      }
    } else {
      listen4 = std::move(*v4);
      listen6 = std::move(*v6);
    }
    port = bound;
    break;
  }

  handover = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!handover.valid()) return failWith(Failure::kOther, "hand-over socket: " + ErrnoText(errno));
  sockaddr_un addr;
  socklen_t addrLen = AbstractAddress(HandoverSocketName(port, config.segment), addr);
  if (bind(handover.get(), reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
    int err = errno;
    return failWith(err == EADDRINUSE ? Failure::kSegmentInUse : Failure::kOther,
                    "hand-over socket: " + ErrnoText(err));
  }
  if (listen(handover.get(), SOMAXCONN) != 0) return failWith(Failure::kOther, "hand-over socket: " + ErrnoText(errno));

  // The daemon's thread pool needs a listening socket of its own; it gets an unnamed
  // (auto-bound abstract) Unix socket, and every real connection is added to it by us.
  Fd daemonSocket(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sa_family_t family = AF_UNIX;
  if (!daemonSocket.valid() || bind(daemonSocket.get(), reinterpret_cast<sockaddr*>(&family), sizeof family) != 0 ||
      listen(daemonSocket.get(), 1) != 0)
    return failWith(Failure::kOther, "worker socket: " + ErrnoText(errno));

  unsigned threads = config.threads;
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  daemon =
      MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, nullptr, nullptr,
                       &Impl::OnRequest, this, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(daemonSocket.get()),
                       MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT, config.connectionLimit,
                       MHD_OPTION_CONNECTION_TIMEOUT, config.connectionTimeoutSeconds, MHD_OPTION_END);
  if (daemon == nullptr) {
    // Whether the daemon closed the socket it was given on failure is not promised; close
    // it only when it is still ours.
    if (fcntl(daemonSocket.get(), F_GETFD) == -1) daemonSocket.release();
    return failWith(Failure::kOther, "could not start the HTTP worker threads");
  }
  daemonListen = daemonSocket.release();

  epoll = Fd(epoll_create1(EPOLL_CLOEXEC));
  wake = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll.valid() || !wake.valid()) return failWith(Failure::kOther, "accept thread: " + ErrnoText(errno));
  for (int fd : {listen4.get(), listen6.get(), handover.get(), wake.get()}) {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
      return failWith(Failure::kOther, "accept thread: " + ErrnoText(errno));
  }
  thread = std::thread([this] { Run(); });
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

MHD_Result HttpService::Impl::OnRequest(void* cls, MHD_Connection* connection, const char* url, const char*,
                                        const char*, const char*, size_t* uploadDataSize, void** requestContext) {
  // The first call comes with the header; a request body follows in later calls and is
  // read and dropped; the answer goes with the last call. Every method is answered alike.
  static int started;
  if (*requestContext == nullptr) {
    *requestContext = &started;
    return MHD_YES;
  }
  if (*uploadDataSize != 0) {
    *uploadDataSize = 0;
    return MHD_YES;
  }
  auto* self = static_cast<Impl*>(cls);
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
  }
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
    if (pending.size() >= config.pendingLimit) {
      ::close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    AddPending(fd, Kind::kClient, &addr, len, std::chrono::seconds(config.requestLineTimeoutSeconds));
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
  AddToDaemon(fd, reinterpret_cast<const sockaddr*>(&p.addr), p.addrLen);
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
    AddToDaemon(r, reinterpret_cast<const sockaddr*>(&peer), peerLen);
  }
}

void HttpService::Impl::AddToDaemon(int fd, const sockaddr* addr, socklen_t addrLen) {
  // The daemon owns the socket from here on, also when it refuses it (then it closes it).
  MHD_add_connection(daemon, fd, addr, addrLen);
}

int HttpService::Impl::NextTimeoutMs() const {
  if (deadlines.empty()) return -1;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadlines.begin()->first - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void HttpService::Impl::ExpirePending() {
  auto now = Clock::now();
  while (!deadlines.empty() && deadlines.begin()->first <= now) Drop(deadlines.begin()->second);
}

HttpService::HttpService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpService::~HttpService() = default;

uint16_t HttpService::port() const { return impl_->port; }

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
