#include "content/HttpService.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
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

#include "content/ByteRange.h"
#include "content/ConnectionGuard.h"
#include "content/Handover.h"
#include "content/HttpServiceImpl.h"
#include "content/LoopbackListener.h"
#include "content/RequestRouting.h"
#include "router/RouterClient.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"

namespace vela {
namespace {

using Clock = std::chrono::steady_clock;

// The only port the router serves.
constexpr uint16_t kRouterPort = 80;

// Markers of a request's progress, kept in libmicrohttpd's per-request pointer.
char requestLineSeen;
char headerSeen;

// The headers every answer carries (kSafetyHeaders).
bool AddSafetyHeaders(MHD_Response* r) {
  for (const auto& [name, value] : kSafetyHeaders)
    if (MHD_add_response_header(r, std::string(name).c_str(), std::string(value).c_str()) != MHD_YES) return false;
  return true;
}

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

// Applies the request's Range header to a 200 answer that allows it: one range of the
// body as 206 with its Content-Range, or 416 when no range of the header lies in it (an
// empty body then). An If-Range header makes the answer the whole body: its validator can
// only name a version of the body we never told the client about, as no answer carries an
// ETag or Last-Modified. Returns the Content-Range value to send, if any.
std::string ApplyRange(MHD_Connection* connection, WebResponse& response) {
  if (response.StatusCode != 200 || !response.AcceptsRanges) return {};
  const char* range = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE);
  if (range == nullptr || MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_RANGE) != nullptr)
    return {};
  const uint64_t size = response.Body ? response.Body->size() : response.Content.size();
  const ByteRangeAsk ask = ParseByteRange(range, size);
  switch (ask.kind) {
    case ByteRangeAsk::Kind::kWhole:
      return {};
    case ByteRangeAsk::Kind::kUnsatisfiable:
      response.StatusCode = 416;
      response.Body.reset();
      response.Content.clear();
      response.ContentType.clear();
      break;
    case ByteRangeAsk::Kind::kRange:
      response.StatusCode = 206;
      if (response.Body) {
        response.Body->Seek(ask.offset, ask.length);
      } else {
        const auto begin = response.Content.begin() + static_cast<ptrdiff_t>(ask.offset);
        response.Content.erase(begin + static_cast<ptrdiff_t>(ask.length), response.Content.end());
        response.Content.erase(response.Content.begin(), begin);
      }
      break;
  }
  return ContentRangeValue(ask, size);
}

// Queues the answer; `close` ends the connection after it ("Connection: close"). An answer
// that can give ranges says so (Accept-Ranges); `contentRange` is sent when not empty.
MHD_Result QueueResponse(MHD_Connection* connection, WebResponse&& response, bool close = false,
                         const std::string& contentRange = {}) {
  const bool acceptsRanges = response.AcceptsRanges && (response.StatusCode == 200 || response.StatusCode == 206);
  MHD_Response* r = CreateResponse(response);
  if (r == nullptr) return MHD_NO;
  if ((acceptsRanges && MHD_add_response_header(r, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes") != MHD_YES) ||
      (!contentRange.empty() &&
       MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_RANGE, contentRange.c_str()) != MHD_YES) ||
      (!response.ContentType.empty() &&
       MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.ContentType.c_str()) != MHD_YES) ||
      !AddSafetyHeaders(r) || (close && MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close") != MHD_YES)) {
    MHD_destroy_response(r);
    return MHD_NO;
  }
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.StatusCode), r);
  MHD_destroy_response(r);
  return result;
}

}  // namespace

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
  // Nothing is ever passed to it (kernels without the option simply keep the default).
  RefuseDescriptors(daemonSocket.get());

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
  daemonSocket.release();  // the daemon's until it gives it back
  // Every connection reaches the daemon through MHD_add_connection, so its own socket
  // must accept none: an abstract socket has no permissions, and anyone on the machine
  // could otherwise take worker slots that the accept loop's queue never sees. Quiescing
  // gives the socket back; shut down, it refuses connections. It is closed only after the
  // daemon stops, as a worker thread may still hold it until then.
  const MHD_socket quiesced = MHD_quiesce_daemon(daemon);
  if (quiesced == MHD_INVALID_SOCKET) {
    MHD_stop_daemon(daemon);
    daemon = nullptr;
    return FailWith(failure, Failure::kOther, "could not close the HTTP worker socket");
  }
  daemonListen = quiesced;
  if (shutdown(daemonListen, SHUT_RDWR) != 0)
    return FailWith(failure, Failure::kOther, "worker socket: " + ErrnoText(errno));
  return Status::Ok();
}

void HttpService::Impl::Stop() {
  if (thread.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake.get(), &one, sizeof one);
    thread.join();
  }
  for (auto& [fd, p] : pending) {
    if (p.kind == Kind::kSender)
      DiscardUnixSocket(fd);
    else
      ::close(fd);
  }
  pending.clear();
  deadlines.clear();
  listen4.reset();
  listen6.reset();
  handover.reset();
  router.reset();
  if (daemon != nullptr) {
    // The daemon's socket was taken back when it started; it is closed after the stop.
    MHD_stop_daemon(daemon);
    daemon = nullptr;
  }
  if (daemonListen >= 0) ::close(daemonListen);
  daemonListen = -1;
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

void* HttpService::Impl::OnRequestLine(void* cls, const char* uri, MHD_Connection* connection) {
  if (auto* c = GuardOf(connection)) {
    c->targetBytes = std::strlen(uri);
    static_cast<Impl*>(cls)->guard->RequestLine(c, Clock::now());
  }
  return &requestLineSeen;
}

void HttpService::Impl::OnCompleted(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
  if (auto* c = GuardOf(connection)) static_cast<Impl*>(cls)->guard->Completed(c, Clock::now());
}

MHD_Result HttpService::Impl::OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                        const char* version, const char*, size_t* uploadDataSize,
                                        void** requestContext) {
  // The first call comes with the header; a request body follows in later calls and is
  // read and dropped; the answer goes with the last call. Every method is answered alike.
  auto* self = static_cast<Impl*>(cls);
  if (*requestContext != &headerSeen) {
    *requestContext = &headerSeen;
    ConnectionGuard::Connection* c = GuardOf(connection);
    if (c) self->guard->HeaderDone(c);
    // Answered at once, the body unread, and the connection closed after the answer: a
    // client of another user, a request for another site's name, a request line over the
    // limit, or a request a page of another site made.
    WebResponse refused;
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    const char* site = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Sec-Fetch-Site");
    // Origin and Referer are looked up only for the rare request marked cross-site.
    auto header = [connection](const char* name) {
      const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
      return std::string_view(value ? value : "");
    };
    const bool crossSite =
        site != nullptr && EqualsIgnoringAsciiCase(site, "cross-site") &&
        IsForeignCrossSiteRequest(site, header("Origin"), header(MHD_HTTP_HEADER_REFERER), self->port);
    if (c == nullptr || self->guard->Forbidden(c) || crossSite) {
      refused.StatusCode = 403;
    } else if (host == nullptr || !IsLoopbackHost(host, self->port)) {
      refused.StatusCode = 421;
    } else if (std::strlen(method) + 1 + c->targetBytes + 1 + std::strlen(version) > kMaxRequestLineBytes) {
      refused.StatusCode = 414;
    }
    if (refused.StatusCode != 200) return QueueResponse(connection, std::move(refused), true);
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
  std::string contentRange;
  try {
    contentRange = ApplyRange(connection, response);
  } catch (const std::exception& e) {
    response = ExceptionResponse(e);
  }
  return QueueResponse(connection, std::move(response), false, contentRange);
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
