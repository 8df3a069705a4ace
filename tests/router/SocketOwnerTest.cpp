// The user behind a loopback client, as the kernel's socket diagnostics report it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RouterTestSupport.h"
#include "router/SocketOwner.h"

namespace vela::router {
namespace {

using test::LoopbackPair;

TEST(SocketOwnerTest, FindsThisProcessesUserOnBothLoopbackAddresses) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "::1");
    auto pair = LoopbackPair(family);
    if (!pair.listener.valid() && family == AF_INET6) continue;  // no IPv6 loopback here
    ASSERT_TRUE(pair.server.valid());
    auto uid = LocalPeerUid(pair.server.get());
    ASSERT_TRUE(uid) << uid.error();
    EXPECT_EQ(*uid, geteuid());
  }
}

TEST(SocketOwnerTest, FindsAnotherUsersClient) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  sockaddr_storage bound{};
  UniqueFd listener = test::LoopbackListener(AF_INET, bound);
  ASSERT_TRUE(listener.valid());
  int done[2];
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The client, as user 65534: connects and stays until the parent has looked.
    close(done[1]);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!test::ConnectTo(fd, bound)) _exit(3);
    char byte;
    [[maybe_unused]] ssize_t n = read(done[0], &byte, 1);
    _exit(0);
  }
  close(done[0]);
  UniqueFd server(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  auto uid = LocalPeerUid(server.get());
  close(done[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(uid) << uid.error();
  EXPECT_EQ(*uid, 65534u);
}

TEST(SocketOwnerTest, FindsADualStackClientOnTheIpv4Listener) {
  // An IPv6 socket connected to ::ffff:127.0.0.1 arrives on the IPv4 listener; the kernel
  // reports it as IPv6 with mapped addresses.
  sockaddr_storage bound{};
  UniqueFd listener = test::LoopbackListener(AF_INET, bound);
  ASSERT_TRUE(listener.valid());
  UniqueFd client(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client.valid()) GTEST_SKIP() << "no IPv6 here";
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = reinterpret_cast<sockaddr_in&>(bound).sin_port;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
  ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0) << strerror(errno);
  UniqueFd server(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(server.valid());
  auto uid = LocalPeerUid(server.get());
  ASSERT_TRUE(uid) << uid.error();
  EXPECT_EQ(*uid, geteuid());
}

TEST(SocketOwnerTest, AClientThatClosedItsEndIsNobody) {
  // A client that sends its request and closes at once leaves a remnant the kernel reports
  // without owner (user 0): that must not count as root's client.
  for (bool sendFirst : {true, false}) {
    SCOPED_TRACE(sendFirst ? "request sent, then closed" : "closed at once");
    auto pair = LoopbackPair(AF_INET);
    ASSERT_TRUE(pair.server.valid());
    if (sendFirst) {
      ASSERT_EQ(send(pair.client.get(), "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    }
    pair.client.reset();
    EXPECT_FALSE(LocalPeerUid(pair.server.get()));
  }
  // Half-closed by the client but still open: still its owner's.
  auto pair = LoopbackPair(AF_INET);
  ASSERT_TRUE(pair.server.valid());
  ASSERT_EQ(shutdown(pair.server.get(), SHUT_WR), 0);
  char byte;
  ASSERT_EQ(read(pair.client.get(), &byte, 1), 0);
  auto uid = LocalPeerUid(pair.server.get());
  ASSERT_TRUE(uid) << uid.error();
  EXPECT_EQ(*uid, geteuid());
}

TEST(SocketOwnerTest, AKeptDiagnosticsSocketAnswersEachLookUpWithItsOwnAnswer) {
  UniqueFd diag = OpenSocketDiagnostics();
  ASSERT_TRUE(diag.valid());
  // Open and closed clients in turn, many times over the one socket: each look-up gets the
  // answer to its own question, never one left from before.
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    auto pair = LoopbackPair(i % 3 == 2 ? AF_INET6 : AF_INET);
    if (!pair.server.valid()) continue;  // no IPv6 loopback here
    const bool closed = i % 2 == 1;
    if (closed) pair.client.reset();
    auto uid = LocalPeerUid(pair.server.get(), diag.get());
    if (closed) {
      EXPECT_FALSE(uid);
    } else {
      ASSERT_TRUE(uid) << uid.error();
      EXPECT_EQ(*uid, geteuid());
    }
  }
}

TEST(SocketOwnerTest, RefusesWhatIsNotATcpConnection) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  EXPECT_FALSE(LocalPeerUid(a.get()));
  UniqueFd unconnected(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(LocalPeerUid(unconnected.get()));
}

}  // namespace
}  // namespace vela::router
