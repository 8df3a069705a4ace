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

#include "support/FileIo.h"

namespace vela {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrefix = "/PAGEHOST/";
// How much of a new connection is looked at to find its request target.
constexpr size_t kPeekLimit = 8192;
// A process that passes a connection must send it at once.
constexpr auto kHandoverTimeout = std::chrono::seconds(5);
// Longest run segment that is routed to another process (ours have 18 or 19 digits).
constexpr size_t kMaxRoutedSegment = 32;

std::string ErrnoText(int err) { return std::strerror(err); }

using Fd = UniqueFd;

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An integer socket option at SOL_SOCKET level; -1 when it cannot be read.
int SocketOption(int fd, int name) {
  int value = 0;
  socklen_t len = sizeof value;
  return getsockopt(fd, SOL_SOCKET, name, &value, &len) == 0 && len == sizeof value ? value : -1;
}

bool PeerHasUid(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == uid;
}

// A loopback listening socket shared with the other programs of this user.
// `err` receives the errno of a failure.
Result<Fd> ListenLoopback(int family, uint16_t port, int& err) {
  const char* where = family == AF_INET ? "127.0.0.1" : "[::1]";
  auto fail = [&](int e) {
    err = e;
    return Error{std::string(where) + ":" + std::to_string(port) + ": " + ErrnoText(e)};
  };
  Fd fd(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(errno);
  int one = 1;
  if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
    return fail(errno);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    if (setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) return fail(errno);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(fd.get(), SOMAXCONN) != 0) return fail(errno);
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

MHD_Result QueueResponse(MHD_Connection* connection, WebResponse&& response) {
  // The body is handed to the daemon as it is and freed when the daemon is done with it.
  auto* body = new std::vector<uint8_t>(std::move(response.Content));
  MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), [](void* cls) { delete static_cast<std::vector<uint8_t>*>(cls); }, body);
  if (r == nullptr) {
    delete body;
    return MHD_NO;
  }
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

Route RouteRequestHead(std::string_view head, std::string_view ownSegment, bool final) {
  const Route needMore{final ? RouteKind::kLocal : RouteKind::kNeedMore, {}};
  // Empty lines before the request line are allowed and skipped.
  size_t i = 0;
  while (i < head.size() && (head[i] == '\r' || head[i] == '\n')) ++i;
  size_t m = i;
  while (m < head.size() && IsTokenChar(head[m])) ++m;
  if (m == head.size()) return needMore;
  if (m == i || head[m] != ' ') return {};  // not a request line: the daemon answers it
  size_t t = m + 1, e = t;
  while (e < head.size() && head[e] != ' ' && head[e] != '\r' && head[e] != '\n') ++e;
  if (e == head.size()) return needMore;

  std::string path = RequestTargetPath(head.substr(t, e - t));
  if (!std::string_view(path).starts_with(kPrefix)) return {};
  size_t end = path.find('/', kPrefix.size());
  if (end == std::string::npos) return {};
  std::string segment = path.substr(kPrefix.size(), end - kPrefix.size());
  if (segment == ownSegment) return {RouteKind::kOwn, {}};
  if (segment.empty() || segment.size() > kMaxRoutedSegment || !AllDigits(segment)) return {};
  return {RouteKind::kOther, std::move(segment)};
}

std::string RequestTargetPath(std::string_view target) {
  if (!target.starts_with("/")) {
    size_t scheme = target.find("://");
    if (scheme != std::string_view::npos) {
      size_t slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  target = target.substr(0, target.find_first_of("?#"));
  std::string path;
  path.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    int hi, lo;
    if (target[i] == '%' && i + 2 < target.size() && (hi = HexValue(target[i + 1])) >= 0 &&
        (lo = HexValue(target[i + 2])) >= 0) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

socklen_t AbstractAddress(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool SendDescriptor(int unixSocket, int fd, int flags) {
  char byte = 'C';
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return sendmsg(unixSocket, &msg, MSG_NOSIGNAL | flags) == 1;
}

std::string HandoverSocketName(uint16_t port, std::string_view segment) {
  return "vela-run/http/" + std::to_string(port) + "/" + std::string(segment);
}

std::string ExceptionClassName(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  if (name.starts_with("vela::")) name.erase(0, 6);
  return name;
}

WebResponse ExceptionResponse(const std::exception& e) {
  WebResponse r;
  r.StatusCode = 500;
  r.ContentType = "text/plain";
  std::string body = "Exception Class: " + ExceptionClassName(e) + " \r\nMessage: " + e.what();
  r.Content.assign(body.begin(), body.end());
  return r;
}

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
  char byte;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  Drop(fd);

  std::vector<int> received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int r;
      std::memcpy(&r, CMSG_DATA(c) + i * sizeof(int), sizeof r);
      received.push_back(r);
    }
  }
  for (int r : received) {
    // Take only connected TCP sockets.
    int domain = SocketOption(r, SO_DOMAIN);
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    bool ok = n == 1 && (domain == AF_INET || domain == AF_INET6) && SocketOption(r, SO_TYPE) == SOCK_STREAM &&
              SocketOption(r, SO_ACCEPTCONN) == 0 && getpeername(r, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0;
    if (!ok) {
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
  impl->basePath = std::string(kPrefix) + config.segment + "/";
  Status opened = impl->Open(failure);
  if (!opened) return Error{opened.error()};
  return std::unique_ptr<HttpService>(new HttpService(std::move(impl)));
}

}  // namespace vela
