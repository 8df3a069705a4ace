// Descriptors a client sends where none is expected: received with room for all of them and
// closed without ever making the reading thread wait.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "RouterTestSupport.h"
#include "router/Handover.h"

namespace vela::router {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct UnixPair {
  UniqueFd a, b;
  UnixPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = UniqueFd(fds[0]);
    b = UniqueFd(fds[1]);
  }
};

TEST(HandoverTest, TheLingeringSocketOfTheseTestsReallyWaits) {
  // The attack below relies on this: a plain close of the socket sleeps for its linger time.
  UniqueFd holder;
  UniqueFd fd = test::LingeringSocket(1, holder);
  ASSERT_TRUE(fd.valid());
  auto start = Clock::now();
  fd.reset();
  EXPECT_GE(Clock::now() - start, 500ms);
}

TEST(HandoverTest, ReceivedDescriptorsAreClosedWithoutWaiting) {
  UniqueFd holder;
  UnixPair pair;
  DescriptorCloser closer;
  {
    UniqueFd lingering = test::LingeringSocket(30, holder);
    ASSERT_TRUE(lingering.valid());
    ASSERT_EQ(test::SendWithDescriptor(pair.a.get(), 'x', lingering.get()), 0);
  }  // the sender's copy is gone: the one on its way is the last
  auto start = Clock::now();
  char data[16];
  bool carried = false;
  EXPECT_EQ(ReceiveBytes(pair.b.get(), data, sizeof data, closer, carried), 1);
  EXPECT_TRUE(carried);
  EXPECT_EQ(data[0], 'x');
  // A plain byte carries nothing.
  ASSERT_EQ(send(pair.a.get(), "y", 1, MSG_NOSIGNAL), 1);
  bool carriedAgain = false;
  EXPECT_EQ(ReceiveBytes(pair.b.get(), data, sizeof data, closer, carriedAgain), 1);
  EXPECT_FALSE(carriedAgain);
  EXPECT_LT(Clock::now() - start, 3s);
  // The closing thread is not held up either: the socket is closed abortively.
  for (int i = 0; i < 300 && closer.Pending() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closer.Pending(), 0u);
}

TEST(HandoverTest, ClosingAConnectionWithQueuedDescriptorsDoesNotWait) {
  // Closing a Unix socket closes what is queued for it on the closing thread: the queue is
  // read first, so nothing a client sent is closed there.
  std::vector<UniqueFd> holders(3);  // the peers that never read, open to the end
  UnixPair pair;
  DescriptorCloser closer;
  for (UniqueFd& holder : holders) {
    UniqueFd lingering = test::LingeringSocket(30, holder);
    ASSERT_TRUE(lingering.valid());
    ASSERT_EQ(test::SendWithDescriptor(pair.a.get(), 'x', lingering.get()), 0);
  }
  auto start = Clock::now();
  CloseUnixConnection(pair.b.release(), closer);
  EXPECT_LT(Clock::now() - start, 3s);
  // The other end can send nothing more.
  EXPECT_NE(send(pair.a.get(), "z", 1, MSG_NOSIGNAL), 1);
}

TEST(HandoverTest, RefusingDescriptorsMakesTheSenderFailWhereTheKernelCan) {
  UnixPair pair;
  RefuseDescriptors(pair.b.get());
  int err = test::SendWithDescriptor(pair.a.get(), 'x', pair.a.get());
  if (err == 0) GTEST_SKIP() << "this kernel passes descriptors regardless (no SO_PASSRIGHTS)";
  EXPECT_EQ(err, EPERM);
}

}  // namespace
}  // namespace vela::router
