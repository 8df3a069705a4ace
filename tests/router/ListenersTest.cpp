// The sockets a router started without systemd opens for itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RouterTestSupport.h"
#include "TestUtil.h"
#include "router/Listeners.h"

namespace vela::router {
namespace {

TEST(ListenersTest, OpensTheRegistrationSocketForEveryUserAndKeepsOneRouter) {
  vela::test::TempDir dir;
  ListenConfig config{dir / "vela-run/http.sock", 0};  // port 0: any free port, for the test
  auto first = OpenListeners(config);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->fromSystemd);
  EXPECT_TRUE(first->tcp4.valid());
  struct stat st {};
  ASSERT_EQ(stat(config.socketPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(stat((dir / "vela-run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A second router does not take the socket of a running one.
  auto second = OpenListeners(config);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("another router"), std::string::npos) << second.error();

  // The socket file of a router that is gone is replaced.
  first = Error{"closed"};
  auto third = OpenListeners(config);
  ASSERT_TRUE(third) << third.error();
}

TEST(ListenersTest, LeavesAnythingButASocketAlone) {
  vela::test::TempDir dir;
  vela::test::WriteFileText(dir / "http.sock", "data");
  auto opened = OpenListeners({dir / "http.sock", 0});
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("not a socket"), std::string::npos) << opened.error();
  EXPECT_EQ(vela::test::ReadFileBytes(dir / "http.sock").size(), 4u);
}

}  // namespace
}  // namespace vela::router
