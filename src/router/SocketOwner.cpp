#include "router/SocketOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/ErrnoText.h"
#include "support/FileIo.h"

namespace vela::router {
namespace {

// Copies the address and port of `addr` into a diagnostics address (network byte order).
void ToDiag(const sockaddr_storage& addr, __be32 (&out)[4], __be16& port) {
  std::memset(out, 0, sizeof out);
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    std::memcpy(out, &a.sin_addr, sizeof a.sin_addr);
    port = a.sin_port;
  } else {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    std::memcpy(out, &a.sin6_addr, sizeof a.sin6_addr);
    port = a.sin6_port;
  }
}

// TCP states as the kernel numbers them (include/net/tcp_states.h).
constexpr uint8_t kTcpEstablished = 1;
constexpr uint8_t kTcpCloseWait = 8;

// True when `a` is the IPv4-mapped IPv6 form (::ffff:a.b.c.d) of the IPv4 address `v4`.
bool IsMappedFrom(const __be32 (&a)[4], __be32 v4) {
  return a[0] == 0 && a[1] == 0 && a[2] == htonl(0xffff) && a[3] == v4;
}

// True when the reply `m` describes the socket `asked` names. A dual-stack client (an
// IPv6 socket connected to ::ffff:127.0.0.1) is found for an IPv4 request and reported as
// IPv6 with mapped addresses: it is the same socket.
bool SameSocket(const inet_diag_msg& m, const inet_diag_req_v2& asked) {
  if (m.id.idiag_sport != asked.id.idiag_sport || m.id.idiag_dport != asked.id.idiag_dport) return false;
  if (m.idiag_family == asked.sdiag_family)
    return std::memcmp(m.id.idiag_src, asked.id.idiag_src, sizeof m.id.idiag_src) == 0 &&
           std::memcmp(m.id.idiag_dst, asked.id.idiag_dst, sizeof m.id.idiag_dst) == 0;
  return asked.sdiag_family == AF_INET && m.idiag_family == AF_INET6 &&
         IsMappedFrom(m.id.idiag_src, asked.id.idiag_src[0]) && IsMappedFrom(m.id.idiag_dst, asked.id.idiag_dst[0]);
}

// The answer to the look-up numbered `seq` in one read of `len` bytes; `mine` tells whether
// it was there (a read may hold an earlier look-up's answer only).
Result<uid_t> ReadAnswer(const char* reply, int len, uint32_t seq, const inet_diag_req_v2& asked, bool& mine) {
  mine = false;
  // The kernel's NLMSG_OK compares its signed length with the unsigned message length; clang
  // warns about that inside the macro.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  for (auto* h = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_seq != seq) continue;
    mine = true;
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof *e)) break;
      return Error{"socket diagnostics: client socket not found (" + ErrnoText(-e->error) + ")"};
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (!SameSocket(*m, asked)) continue;
    // A client that has closed its end leaves a remnant the kernel reports without owner
    // (inode 0, user 0): it counts as unidentifiable, never as root. Only a client socket
    // that is still open counts.
    if (m->idiag_inode == 0 || (m->idiag_state != kTcpEstablished && m->idiag_state != kTcpCloseWait))
      return Error{"socket diagnostics: the client socket is closed"};
    return static_cast<uid_t>(m->idiag_uid);
  }
#pragma GCC diagnostic pop
  return Error{"socket diagnostics: no answer for the client socket"};
}

}  // namespace

UniqueFd OpenSocketDiagnostics() { return UniqueFd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)); }

Result<uid_t> LocalPeerUid(int acceptedFd) { return LocalPeerUid(acceptedFd, -1); }

Result<uid_t> LocalPeerUid(int acceptedFd, int diagFd) {
  sockaddr_storage local{}, peer{};
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  if (getsockname(acceptedFd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      getpeername(acceptedFd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
    return Error{"connection: " + ErrnoText(errno)};
  if ((local.ss_family != AF_INET && local.ss_family != AF_INET6) || peer.ss_family != local.ss_family)
    return Error{"connection: not a TCP/IP socket"};

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  // Each look-up has a number of its own: on a kept socket, an answer to an earlier one is
  // never taken for this one's.
  static std::atomic<uint32_t> sequence{0};
  request.header.nlmsg_seq = ++sequence;
  request.body.sdiag_family = static_cast<__u8>(local.ss_family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The client's socket: its own (source) end is our peer, its destination is us.
  ToDiag(peer, request.body.id.idiag_src, request.body.id.idiag_sport);
  ToDiag(local, request.body.id.idiag_dst, request.body.id.idiag_dport);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  UniqueFd own;
  if (diagFd < 0) {
    own = OpenSocketDiagnostics();
    if (!own.valid()) return Error{"socket diagnostics: " + ErrnoText(errno)};
    diagFd = own.get();
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(diagFd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request))
    return Error{"socket diagnostics: " + ErrnoText(errno)};

  // The kernel answers a single-socket request before sendto returns. On a kept socket an
  // answer left by an earlier look-up may come first: read on until this one's.
  alignas(nlmsghdr) char reply[8192];
  for (int reads = 0; reads < 64; ++reads) {
    ssize_t n;
    do {
      n = recv(diagFd, reply, sizeof reply, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Error{"socket diagnostics: " + ErrnoText(errno)};
    bool mine = false;
    auto answer = ReadAnswer(reply, static_cast<int>(n), request.header.nlmsg_seq, request.body, mine);
    if (mine) return answer;
  }
  return Error{"socket diagnostics: no answer for the client socket"};
}

}  // namespace vela::router
