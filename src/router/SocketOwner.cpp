#include "router/SocketOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

}  // namespace

Result<uid_t> LocalPeerUid(int acceptedFd) {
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
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<__u8>(local.ss_family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The client's socket: its own (source) end is our peer, its destination is us.
  ToDiag(peer, request.body.id.idiag_src, request.body.id.idiag_sport);
  ToDiag(local, request.body.id.idiag_dst, request.body.id.idiag_dport);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  UniqueFd diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return Error{"socket diagnostics: " + ErrnoText(errno)};
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request))
    return Error{"socket diagnostics: " + ErrnoText(errno)};

  // The kernel answers a single-socket request before sendto returns.
  alignas(nlmsghdr) char reply[8192];
  ssize_t n;
  do {
    n = recv(diag.get(), reply, sizeof reply, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error{"socket diagnostics: " + ErrnoText(errno)};
  int len = static_cast<int>(n);
  // The kernel's NLMSG_OK compares its signed length with the unsigned message length; clang
  // warns about that inside the macro.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_seq != request.header.nlmsg_seq) continue;
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof *e)) break;
      return Error{"socket diagnostics: client socket not found (" + ErrnoText(-e->error) + ")"};
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (!SameSocket(*m, request.body)) continue;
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

}  // namespace vela::router
