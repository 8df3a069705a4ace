#include "router/Router.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "router/Handover.h"
#include "router/IdOwners.h"
#include "router/RequestLine.h"
#include "router/RouterProtocol.h"
#include "router/SocketOwner.h"
#include "support/ErrnoText.h"

namespace vela::router {
namespace {

using Clock = std::chrono::steady_clock;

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
    case 414:
      return "414 URI Too Long";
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

// Bytes the kernel charges a channel for each passed connection not yet taken by its
// program (the message's buffer), measured once: the unread part of a channel, divided by
// this, is the number of its connections in flight.
size_t MeasureMessageCharge() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1024;
  UniqueFd a(pair[0]), b(pair[1]);
  int queued = 0;
  if (!SendConnection(a.get(), b.get()) || ioctl(a.get(), SIOCOUTQ, &queued) != 0 || queued <= 0) return 1024;
  return static_cast<size_t>(queued);
}

// Clients whose user the kernel could not name share one place in the waiting queue's count.
constexpr uid_t kUnknownUid = static_cast<uid_t>(-1);

}  // namespace

struct Router::Impl {
  ListenSockets sockets;
  RouterConfig config;
  PeerUidLookup peerUid;
  ChannelStore store;
  std::function<void()> alive;
  UniqueFd epoll;
  DescriptorCloser closer;
  size_t messageCharge = 1024;
  // Who each user id counts as for the quotas: an id of a subordinate range as its owner.
  std::unique_ptr<IdOwnersFile> idOwners;

  // A connection the router holds: a TCP client waiting for its request line, or a
  // program's registration channel.
  struct Conn {
    bool channel = false;
    Clock::time_point deadline;                  // waiting client or unregistered channel
    uid_t uid = 0;                               // client: its user (kUnknownUid); channel: the program's user
    uid_t quota = 0;                             // the user `uid` counts as for the quotas (IdOwners)
    size_t peeked = 0;                           // client: bytes looked at so far
    std::string segment;                         // channel: the registered run segment, once registered
    std::string keptAs;                          // channel: its name in the service manager's store
    std::string input;                           // channel: bytes of the REGISTER line so far
    size_t inFlight = 0;                         // channel: connections passed and not yet taken, as last seen
    int sendBuffer = 0;                          // channel: its send buffer as the kernel counts it
    std::optional<Clock::time_point> fullSince;  // channel: full since then
  };
  std::map<int, Conn> conns;
  std::set<std::pair<Clock::time_point, int>> waiting;       // TCP clients, oldest first
  std::map<uid_t, size_t> waitingPerUser;                    // by the user each counts as
  std::set<std::pair<Clock::time_point, int>> handshakes;    // channels not registered yet
  std::set<std::pair<Clock::time_point, int>> fullChannels;  // by the time they became full
  // A registration is its user's: one user's segment never meets another user's.
  std::map<std::pair<uid_t, std::string>, int> segments;  // (program's user, run segment) -> channel
  std::map<uid_t, size_t> channelsPerUser;                // by the user each counts as
  size_t channels = 0;
  size_t inFlight = 0;  // the sum of the channels' counts
  Clock::time_point inFlightChecked;

  bool Watch(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    return epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }

  void Close(int fd) {
    auto it = conns.find(fd);
    bool channel = false;
    if (it != conns.end()) {
      Conn& c = it->second;
      channel = c.channel;
      if (c.channel) {
        handshakes.erase({c.deadline, fd});
        if (c.fullSince) fullChannels.erase({*c.fullSince, fd});
        if (!c.segment.empty()) {
          segments.erase({c.uid, c.segment});
          if (store && !c.keptAs.empty()) store(c.keptAs, fd, false);
        }
        if (--channelsPerUser[c.quota] == 0) channelsPerUser.erase(c.quota);
        --channels;
        inFlight -= c.inFlight;
      } else {
        waiting.erase({c.deadline, fd});
        if (--waitingPerUser[c.quota] == 0) waitingPerUser.erase(c.quota);
      }
      conns.erase(it);
    }
    epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    // A channel may still hold descriptors its program sent: never closed on this thread.
    if (channel)
      CloseUnixConnection(fd, closer);
    else
      ::close(fd);
  }

  // The connections in flight on `channel`, read from the kernel.
  void CountInFlight(int fd, Conn& c) {
    int queued = 0;
    size_t now = ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0
                     ? (static_cast<size_t>(queued) + messageCharge - 1) / messageCharge
                     : 0;
    inFlight = inFlight - c.inFlight + now;
    c.inFlight = now;
  }

  void RecountInFlight() {
    inFlightChecked = Clock::now();
    for (auto& [fd, c] : conns)
      if (c.channel && !c.segment.empty()) CountInFlight(fd, c);
  }

  bool ChannelFull(int fd, Conn& c) {
    CountInFlight(fd, c);
    return c.sendBuffer > 0 && (c.inFlight + 1) * messageCharge > static_cast<size_t>(c.sendBuffer);
  }

  void SetFull(int fd, Conn& c, bool full) {
    if (full && !c.fullSince) {
      c.fullSince = Clock::now();
      fullChannels.emplace(*c.fullSince, fd);
    } else if (!full && c.fullSince) {
      fullChannels.erase({*c.fullSince, fd});
      c.fullSince.reset();
    }
  }

  // Whether one more connection may go to the channel: globally, connections in flight are
  // capped, and the last part of the cap is kept for programs that take theirs.
  bool MayPass(int fd, Conn& c) {
    if (inFlight + config.inFlightReserve < config.maxInFlight) return true;
    auto now = Clock::now();
    if (now - inFlightChecked > std::chrono::milliseconds(100))
      RecountInFlight();
    else
      CountInFlight(fd, c);
    if (inFlight >= config.maxInFlight) return false;
    return inFlight + config.inFlightReserve < config.maxInFlight || c.inFlight < config.takingChannel;
  }

  // The user `uid` counts as for every quota. A client the kernel could not name stays
  // apart.
  uid_t QuotaUser(uid_t uid) const {
    if (uid == kUnknownUid || !idOwners) return uid;
    return idOwners->owners().OwnerOf(uid);
  }

  // Reads the subordinate ranges again when their file changed; what is held then counts
  // for the owners as the file now says.
  void RefreshOwners(Clock::time_point now) {
    if (!idOwners || !idOwners->Refresh(now)) return;
    waitingPerUser.clear();
    channelsPerUser.clear();
    for (auto& [fd, c] : conns) {
      c.quota = QuotaUser(c.uid);
      ++(c.channel ? channelsPerUser : waitingPerUser)[c.quota];
    }
  }

  void AddWaiting(int fd, uid_t uid);
  void AcceptClients(int listenFd);
  void AcceptChannels();
  void AddChannel(int fd, uid_t uid);
  void Registered(int fd, Conn& c, std::string segment);
  void OnClient(int fd);
  void Answer(int fd, size_t peeked, int status);
  void OnChannel(int fd);
  void Expire();
  int NextTimeoutMs() const;
};

void Router::Impl::AddWaiting(int fd, uid_t uid) {
  // One user's clients hold at most their share of the queue: beyond it, that user's oldest
  // goes. A full queue drops the oldest connection of the user with the most waiting: a
  // client that has not sent its request line by now is the least likely to be a browser
  // at work, and a flood from one user evicts that user's own connections first.
  auto evictOldestOf = [&](uid_t who) {
    for (const auto& [when, other] : waiting) {
      if (conns[other].quota == who) return Close(other);
    }
  };
  const uid_t quota = QuotaUser(uid);
  if (auto mine = waitingPerUser.find(quota); mine != waitingPerUser.end() && mine->second >= config.maxWaitingPerUser)
    evictOldestOf(quota);
  while (!waiting.empty() && waiting.size() >= config.maxWaiting) {
    auto most = std::max_element(waitingPerUser.begin(), waitingPerUser.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    evictOldestOf(most->first);
  }
  Conn c;
  c.uid = uid;
  c.quota = quota;
  c.deadline = Clock::now() + config.requestLineTimeout;
  waiting.emplace(c.deadline, fd);
  ++waitingPerUser[quota];
  conns.emplace(fd, std::move(c));
}

void Router::Impl::AcceptClients(int listenFd) {
  // A bounded number per round: the listening socket stays ready, and the clients and
  // channels that are ready meanwhile are served before the next ones are accepted.
  for (size_t accepted = 0; accepted < config.acceptsPerWake;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: pause briefly instead of spinning on the ready socket.
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    ++accepted;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The owner is looked up now, while the client is surely still connected: it decides
    // the client's share of the waiting queue and, later, whether it may be passed.
    auto owner = peerUid(fd);
    // Edge-triggered: the request line is only peeked at, so readiness is reported again
    // only when more bytes arrive.
    if (!Watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET)) {
      ::close(fd);
      continue;
    }
    AddWaiting(fd, owner ? *owner : kUnknownUid);
    // A browser sends its request line with the connection: route it before accepting
    // more, so a flood of new connections cannot evict it from the queue first.
    OnClient(fd);
  }
}

void Router::Impl::OnClient(int fd) {
  char head[kMaxRequestLineBytes];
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
  Conn& client = conns[fd];
  // Nothing new since the last look (another event of the same connection): nothing to read again.
  if (peeked == client.peeked) return;
  client.peeked = peeked;
  RequestHead request = ParseRequestHead(std::string_view(head, peeked), peeked == sizeof head);
  if (request.kind == HeadKind::kNeedMore) return;
  if (request.kind == HeadKind::kBad) return Answer(fd, peeked, 400);
  if (request.kind == HeadKind::kTooLong) return Answer(fd, peeked, 414);
  if (request.segment.empty()) return Answer(fd, peeked, 404);
  // A client the kernel could not name is refused whatever the segment, so the answer
  // reveals nothing about it. Otherwise only the client's own user's registrations are
  // looked at: one user's pages are never passed to another user's client, and another
  // user's live segment looks like one nobody registered.
  if (client.uid == kUnknownUid) return Answer(fd, peeked, 403);
  auto owner = segments.find({client.uid, request.segment});
  if (owner == segments.end()) return Answer(fd, peeked, 404);
  int channel = owner->second;
  Conn& program = conns[channel];
  if (!MayPass(channel, program)) return Answer(fd, peeked, 503);
  if (SendConnection(channel, fd)) {
    ++program.inFlight;
    ++inFlight;
    SetFull(channel, program, false);
    return Close(fd);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ETOOMANYREFS) {
    // The program does not take its connections fast enough.
    SetFull(channel, program, true);
    return Answer(fd, peeked, 503);
  }
  // The program has gone and its channel's end is still on its way: the segment is free.
  Close(channel);
  Answer(fd, peeked, 404);
}

void Router::Impl::Answer(int fd, size_t peeked, int status) {
  // The request bytes are read first: closing a socket with unread input resets the
  // connection, and the client might lose the answer.
  // A request line too long to look at may be followed by more already: some of that too.
  std::string drain(std::max(peeked, kMaxRequestLineBytes), '\0');
  for (size_t read = 0; read < 8 * kMaxRequestLineBytes;) {
    ssize_t r = recv(fd, drain.data(), drain.size(), MSG_DONTWAIT);
    if (r <= 0) break;
    read += static_cast<size_t>(r);
  }
  std::string answer = AnswerText(status);
  [[maybe_unused]] ssize_t w = send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  Close(fd);
}

void Router::Impl::AcceptChannels() {
  for (size_t accepted = 0; accepted < config.acceptsPerWake;) {
    int fd = accept4(sockets.registration.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    ++accepted;
    RefuseDescriptors(fd);
    bool ok = false;
    uid_t uid = PeerCredUid(fd, ok);
    std::string greeting = GreetingLine();
    if (!ok) {
      CloseUnixConnection(fd, closer);
      continue;
    }
    // One user holds a limited number of channels, and all users together a limited number;
    // the last ones are kept for users holding none, so a new user's program still
    // registers when many user ids hold all they may. The ids of a subordinate range are
    // their owner's, for both.
    auto held = channelsPerUser.find(QuotaUser(uid));
    size_t mine = held != channelsPerUser.end() ? held->second : 0;
    if (mine >= config.maxChannelsPerUser || channels >= config.maxChannels ||
        (mine > 0 && channels + config.channelReserve >= config.maxChannels)) {
      std::string refused = greeting + RefusedLine(Refusal::kLimit);
      [[maybe_unused]] ssize_t w = send(fd, refused.data(), refused.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      CloseUnixConnection(fd, closer);
      continue;
    }
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kChannelSendBuffer, sizeof kChannelSendBuffer);
    if (send(fd, greeting.data(), greeting.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
            static_cast<ssize_t>(greeting.size()) ||
        !Watch(fd, EPOLLIN | EPOLLRDHUP)) {
      CloseUnixConnection(fd, closer);
      continue;
    }
    AddChannel(fd, uid);
    Conn& c = conns[fd];
    c.deadline = Clock::now() + config.registerTimeout;
    handshakes.emplace(c.deadline, fd);
  }
}

void Router::Impl::AddChannel(int fd, uid_t uid) {
  Conn c;
  c.channel = true;
  c.uid = uid;
  c.quota = QuotaUser(uid);
  socklen_t len = sizeof c.sendBuffer;
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &c.sendBuffer, &len);
  ++channelsPerUser[c.quota];
  ++channels;
  conns.emplace(fd, std::move(c));
}

void Router::Impl::Registered(int fd, Conn& c, std::string segment) {
  handshakes.erase({c.deadline, fd});
  c.input.clear();
  c.segment = std::move(segment);
  segments.emplace(std::pair{c.uid, c.segment}, fd);
  // Kept by the service manager while the router restarts: the registration lives on.
  if (store) {
    c.keptAs = KeptChannelName(c.uid, c.segment);
    store(c.keptAs, fd, true);
  }
}

void Router::Impl::OnChannel(int fd) {
  Conn& c = conns[fd];
  char data[kMaxLine];
  bool carried = false;
  ssize_t n = ReceiveBytes(fd, data, sizeof data, closer, carried);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !carried) return;
  // The end of the connection ends its registration; a registered program sends nothing,
  // and no program sends descriptors.
  if (n <= 0 || carried || !c.segment.empty()) return Close(fd);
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
  } else if (segments.contains({c.uid, *segment})) {
    // A segment this user's live connection holds is not taken twice. Another user's
    // registrations are not looked at: they neither collide nor show.
    reply = RefusedLine(Refusal::kInUse);
  } else {
    reply = OkLine();
  }
  if (send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()) ||
      reply != OkLine())
    return Close(fd);
  Registered(fd, c, std::move(*segment));
}

void Router::Impl::Expire() {
  auto now = Clock::now();
  while (!waiting.empty() && waiting.begin()->first <= now) Close(waiting.begin()->second);
  while (!handshakes.empty() && handshakes.begin()->first <= now) Close(handshakes.begin()->second);
  // A program whose channel stays full takes no connections: its registration ends, and
  // with it what the router holds for it.
  while (!fullChannels.empty() && fullChannels.begin()->first + config.fullChannelTimeout <= now) {
    int fd = fullChannels.begin()->second;
    Conn& c = conns[fd];
    if (ChannelFull(fd, c))
      Close(fd);
    else
      SetFull(fd, c, false);
  }
}

int Router::Impl::NextTimeoutMs() const {
  std::optional<Clock::time_point> next;
  auto earliest = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
  if (!waiting.empty()) earliest(waiting.begin()->first);
  if (!handshakes.empty()) earliest(handshakes.begin()->first);
  if (!fullChannels.empty()) earliest(fullChannels.begin()->first + config.fullChannelTimeout);
  if (!next) return -1;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

std::string KeptChannelName(uid_t uid, std::string_view segment) {
  return std::to_string(uid) + "-" + std::string(segment);
}

std::optional<KeptName> ParseKeptChannelName(std::string_view name) {
  KeptName kept;
  if (size_t dash = name.find('-'); dash != std::string_view::npos) {
    uid_t uid = 0;
    std::string_view digits = name.substr(0, dash);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    kept.uid = uid;
    name.remove_prefix(dash + 1);
  }
  if (!IsValidSegment(name)) return std::nullopt;
  kept.segment = std::string(name);
  return kept;
}

Router::Router(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Router::~Router() {
  if (!impl_) return;
  for (auto& [fd, conn] : impl_->conns) {
    // A registration kept in the service manager's store lives on for the next router: its
    // channel is only let go here, never shut down. Closing this copy closes nothing a
    // program sent, since the store still holds the socket.
    if (conn.channel && !(impl_->store && !conn.segment.empty()))
      CloseUnixConnection(fd, impl_->closer);
    else
      ::close(fd);
  }
}

Result<std::unique_ptr<Router>> Router::Create(ListenSockets sockets, const RouterConfig& config, PeerUidLookup peerUid,
                                               ChannelStore store) {
  auto impl = std::make_unique<Impl>();
  impl->sockets = std::move(sockets);
  impl->config = config;
  impl->config.maxWaiting = std::max<size_t>(config.maxWaiting, 1);
  impl->config.maxWaitingPerUser = std::clamp<size_t>(config.maxWaitingPerUser, 1, impl->config.maxWaiting);
  impl->config.acceptsPerWake = std::max<size_t>(config.acceptsPerWake, 1);
  if (peerUid) {
    impl->peerUid = std::move(peerUid);
  } else {
    // One socket-diagnostics socket for every look-up of the event loop: a look-up then
    // makes and ends no socket, the larger part of its cost.
    auto diag = std::make_shared<UniqueFd>(OpenSocketDiagnostics());
    if (!diag->valid()) return Error{"socket diagnostics: " + ErrnoText(errno)};
    impl->peerUid = [diag](int fd) { return LocalPeerUid(fd, diag->get()); };
  }
  impl->store = std::move(store);
  if (!config.subordinateIds.empty()) {
    impl->idOwners = std::make_unique<IdOwnersFile>(config.subordinateIds);
    impl->idOwners->Refresh(Clock::now());
  }
  impl->messageCharge = MeasureMessageCharge();
  impl->epoll = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
  if (!impl->epoll.valid()) return Error{"epoll: " + ErrnoText(errno)};
  RefuseDescriptors(impl->sockets.registration.get());
  for (int fd : {impl->sockets.tcp4.get(), impl->sockets.tcp6.get(), impl->sockets.registration.get()})
    if (fd >= 0 && !impl->Watch(fd, EPOLLIN)) return Error{"epoll: " + ErrnoText(errno)};

  // Registrations kept while the router restarted: each goes on for its segment and the
  // user of its program as the kernel names it (SO_PEERCRED), unless it is not one (then it
  // is let go). A name from a router before registrations were per user (the segment alone)
  // stays the kept channel's name: the store holds a descriptor once, under one name.
  std::set<std::string> takenUp;
  for (auto& kept : impl->sockets.restored) {
    int fd = kept.channel.release();
    bool ok = false;
    uid_t uid = PeerCredUid(fd, ok);
    auto named = ParseKeptChannelName(kept.name);
    const bool valid = ok && named && (!named->uid || *named->uid == uid);
    if (!valid || impl->segments.contains({uid, named->segment}) || !impl->Watch(fd, EPOLLIN | EPOLLRDHUP)) {
      // Letting a name go lets go every descriptor of that name: never one taken up.
      if (impl->store && !takenUp.contains(kept.name)) impl->store(kept.name, fd, false);
      CloseUnixConnection(fd, impl->closer);
      continue;
    }
    RefuseDescriptors(fd);
    impl->AddChannel(fd, uid);
    Impl::Conn& c = impl->conns[fd];
    c.segment = named->segment;
    c.keptAs = kept.name;
    takenUp.insert(kept.name);
    impl->segments.emplace(std::pair{uid, c.segment}, fd);
    impl->CountInFlight(fd, c);
  }
  impl->sockets.restored.clear();
  return std::unique_ptr<Router>(new Router(std::move(impl)));
}

void Router::OnEachRound(std::function<void()> alive) { impl_->alive = std::move(alive); }

Status Router::Run(int stopFd) {
  Impl& r = *impl_;
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.fd = stopFd;
  if (epoll_ctl(r.epoll.get(), EPOLL_CTL_ADD, stopFd, &stop) != 0) return Error{"epoll: " + ErrnoText(errno)};
  epoll_event events[64];
  for (;;) {
    int timeout = r.NextTimeoutMs();
    // The watchdog hears from the loop at least once a second.
    if (r.alive) timeout = timeout < 0 ? 1000 : std::min(timeout, 1000);
    int n = epoll_wait(r.epoll.get(), events, 64, timeout);
    if (n < 0 && errno != EINTR) return Error{"epoll: " + ErrnoText(errno)};
    if (r.alive) r.alive();
    r.RefreshOwners(Clock::now());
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
