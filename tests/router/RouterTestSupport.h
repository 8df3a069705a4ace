// Sockets for the router tests: loopback TCP connections and a Unix listener.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "content/Handover.h"
#include "support/FileIo.h"

namespace vela::router::test {

// A connected pair over loopback: `client` made by connect, `server` by accept.
struct TcpPair {
  UniqueFd listener, client, server;
};

inline sockaddr_storage LoopbackAddress(int family) {
  sockaddr_storage addr{};
  if (family == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(addr);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(addr);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
  }
  return addr;
}

// A listener on a free loopback port of `family`; invalid when the system lacks it.
inline UniqueFd LoopbackListener(int family, sockaddr_storage& bound) {
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage addr = LoopbackAddress(family);
  socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (!fd.valid() || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd.get(), 16) != 0)
    return UniqueFd();
  socklen_t boundLen = sizeof bound;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &boundLen);
  return fd;
}

inline bool ConnectTo(int fd, const sockaddr_storage& addr) {
  socklen_t len = addr.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  return connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

inline TcpPair LoopbackPair(int family) {
  TcpPair p;
  sockaddr_storage bound{};
  p.listener = LoopbackListener(family, bound);
  if (!p.listener.valid()) return p;
  p.client = UniqueFd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!ConnectTo(p.client.get(), bound)) return p;
  p.server = UniqueFd(accept4(p.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return p;
}

// A TCP socket whose last close waits up to `seconds`: SO_LINGER is set and unsent data is
// queued to a peer that never reads (a connection `holder` never accepts). Closing it
// aborts nothing; the close sleeps until the linger time has passed or `holder` goes.
inline UniqueFd LingeringSocket(int seconds, UniqueFd& holder) {
  sockaddr_storage bound{};
  holder = LoopbackListener(AF_INET, bound);
  int small = 4096;
  setsockopt(holder.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  if (!holder.valid() || !ConnectTo(fd.get(), bound)) return UniqueFd();
  std::string chunk(65536, 'x');
  for (int i = 0; i < 1000; ++i) {
    if (send(fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
  }
  linger wait{1, seconds};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &wait, sizeof wait);
  return fd;
}

// Sends `byte` with `fd` attached (SCM_RIGHTS) over the Unix socket `channel`; the errno
// of a failed send, 0 when it went out.
inline int SendWithDescriptor(int channel, char byte, int fd) {
  return vela::SendDescriptor(channel, fd, MSG_DONTWAIT, byte) ? 0 : errno;
}

// A listening Unix stream socket at `path`.
inline UniqueFd UnixListener(const std::string& path) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd.get(), 16) != 0)
    return UniqueFd();
  return fd;
}

}  // namespace vela::router::test
