/*
 * Opens one loopback TCP socket per call, leaving the caller to pair the two families. With port 0
 * the kernel picks the port at bind, and BoundPort reads it back for the second call.
 */
#include "content/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "support/ErrnoText.h"

namespace vela {

Result<UniqueFd> ListenLoopback(int family, uint16_t port, int& err, PortSharing sharing) {
  const char* where = family == AF_INET ? "127.0.0.1" : "[::1]";
  // Takes errno by value before the text is built; `err` stays untouched on success.
  auto fail = [&](int e) {
    err = e;
    return Error{std::string(where) + ":" + std::to_string(port) + ": " + ErrnoText(e)};
  };
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(errno);
  int one = 1;
  // Both options must be set before bind, which is where the kernel checks for address conflicts.
  if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      (sharing == PortSharing::kShared && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0))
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
  // An IPv6 address would be cut off here, yet its port still reads right, being at the same
  // offset in both structures.
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

}  // namespace vela
