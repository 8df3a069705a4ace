#include "router/SocketOwner.h"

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
    // Only the socket asked for counts.
    if (m->idiag_family != request.body.sdiag_family || m->id.idiag_sport != request.body.id.idiag_sport ||
        m->id.idiag_dport != request.body.id.idiag_dport ||
        std::memcmp(m->id.idiag_src, request.body.id.idiag_src, sizeof m->id.idiag_src) != 0 ||
        std::memcmp(m->id.idiag_dst, request.body.id.idiag_dst, sizeof m->id.idiag_dst) != 0)
      continue;
    return static_cast<uid_t>(m->idiag_uid);
  }
#pragma GCC diagnostic pop
  return Error{"socket diagnostics: no answer for the client socket"};
}

}  // namespace vela::router
