/*
 * Gets the router's sockets either from systemd or by opening them itself. One passed descriptor
 * is enough to settle the choice: the passed ones are sorted by kind, and a missing one is an
 * error or stays invalid, never opened here. Without any, the TCP sockets are opened first and the
 * Unix socket last, and a failure other than lacking IPv6 ends the attempt.
 */
#include "router/Listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "content/LoopbackListener.h"
#include "support/ErrnoText.h"

namespace vela::router {
namespace {

// The router accepts in a loop until EAGAIN, so a blocking listener would stall its whole event
// loop.
void MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

Result<ListenSockets> FromSystemd(int count, char** names) {
  ListenSockets s;
  s.fromSystemd = true;
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
    UniqueFd owned(fd);
    // Names run parallel to the descriptors: the first one, SD_LISTEN_FDS_START, has names[0].
    const char* name = names != nullptr ? names[fd - SD_LISTEN_FDS_START] : nullptr;
    // A connected Unix socket is a registration channel kept in systemd's descriptor
    // store, under the name it was kept as; the router checks it before taking it up.
    if (sd_is_socket_unix(fd, SOCK_STREAM, 0, nullptr, 0) > 0) {
      MakeNonBlocking(fd);
      s.restored.push_back({name != nullptr ? name : "", std::move(owned)});
      continue;
    }
    MakeNonBlocking(fd);
    UniqueFd* slot = nullptr;
    if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) > 0)
      slot = &s.registration;
    else if (sd_is_socket_inet(fd, AF_INET, SOCK_STREAM, 1, 0) > 0)
      slot = &s.tcp4;
    else if (sd_is_socket_inet(fd, AF_INET6, SOCK_STREAM, 1, 0) > 0)
      slot = &s.tcp6;
    // Refuses both a socket of no known kind and a second one of a kind already filled.
    if (slot == nullptr || slot->valid())
      return Error{"systemd passed an unexpected socket (descriptor " + std::to_string(fd) + ")"};
    *slot = std::move(owned);
  }
  // tcp6 may be absent, as on a system without IPv6 loopback.
  if (!s.registration.valid() || !s.tcp4.valid()) return Error{"systemd did not pass the TCP and Unix sockets"};
  return s;
}

Result<UniqueFd> ListenUnix(const std::string& path) {
  auto fail = [&](const std::string& text) { return Error{path + ": " + text}; };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the closing zero, which the zeroed `addr` supplies.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("path too long");
  std::memcpy(addr.sun_path, path.data(), path.size());

  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // Every user must reach the socket, whatever the umask.
  if (mkdir(folder.c_str(), 0755) == 0) {
    // Only a folder made here gets its mode set; one that existed keeps its own.
    if (chmod(folder.c_str(), 0755) != 0) return fail(ErrnoText(errno));
  } else if (errno != EEXIST) {
    return fail(ErrnoText(errno));
  }

  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(ErrnoText(errno));
  struct stat st {};
  // lstat judges the path itself, so a symbolic link is refused even if it points to a socket.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("exists and is not a socket");
    UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A connection that succeeds proves a live listener. Otherwise the file is removed, since bind
    // fails while the path exists.
    if (probe.valid() && connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      return fail("another router listens there");
    if (unlink(path.c_str()) != 0) return fail(ErrnoText(errno));
  }
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(ErrnoText(errno));
  // The mode is set before listen, so by the time connections can succeed every user may make
  // them.
  if (chmod(path.c_str(), 0666) != 0 || listen(fd.get(), SOMAXCONN) != 0) return fail(ErrnoText(errno));
  return fd;
}

}  // namespace

Result<ListenSockets> OpenListeners(const ListenConfig& config) {
  char** names = nullptr;
  // The 1 clears the activation variables from the environment, so child processes do not take
  // them as theirs.
  int passed = sd_listen_fds_with_names(1, &names);
  if (passed < 0) return Error{"socket activation: " + ErrnoText(-passed)};
  if (passed > 0) {
    auto s = FromSystemd(passed, names);
    // The array and its strings are the caller's to free; FromSystemd has copied the names it
    // keeps.
    for (int i = 0; names != nullptr && i < passed; ++i) free(names[i]);
    free(names);
    return s;
  }

  ListenSockets s;
  int err = 0;
  auto v4 = ListenLoopback(AF_INET, config.port, err, PortSharing::kExclusive);
  if (!v4) return Error{v4.error()};
  s.tcp4 = std::move(*v4);
  auto v6 = ListenLoopback(AF_INET6, config.port, err, PortSharing::kExclusive);
  if (v6) {
    s.tcp6 = std::move(*v6);
  } else if (err != EAFNOSUPPORT && err != EADDRNOTAVAIL && err != EPROTONOSUPPORT) {
    // No IPv6 loopback on this system is fine: 127.0.0.1 alone serves "localhost".
    return Error{v6.error()};
  }
  // Comes last, so a port that cannot be had returns before the socket file is touched.
  auto unixSocket = ListenUnix(config.socketPath);
  if (!unixSocket) return Error{unixSocket.error()};
  s.registration = std::move(*unixSocket);
  return s;
}

}  // namespace vela::router
