// The program's side of the router protocol, against scripted routers on a temporary path.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "RouterTestSupport.h"
#include "TestUtil.h"
#include "router/Handover.h"
#include "router/RouterClient.h"

namespace vela::router {
namespace {

using namespace std::chrono_literals;
using Failure = RouterClient::Failure;

// A router that plays `script` with the first connection to its socket.
class ScriptedRouter {
 public:
  explicit ScriptedRouter(std::function<void(int)> script)
      : path_(dir_ / "http.sock"), listener_(test::UnixListener(path_)) {
    thread_ = std::thread([this, script = std::move(script)] {
      UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (fd.valid()) script(fd.get());
    });
  }
  ~ScriptedRouter() {
    shutdown(listener_.get(), SHUT_RDWR);  // ends a waiting accept when nobody came
    thread_.join();
  }
  ClientOptions Options() const { return {path_, 500ms}; }

 private:
  vela::test::TempDir dir_;
  std::string path_;
  UniqueFd listener_;
  std::thread thread_;
};

void Write(int fd, std::string_view text) { ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size())); }

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(RouterClientTest, ReportsWhyRegistrationFailed) {
  struct Case {
    const char* name;
    std::function<void(int)> script;
    Failure kind;
    Refusal refusal;
    int version;
  } cases[] = {
      {"older version", [](int fd) { Write(fd, "VELA-ROUTER 0\n"); }, Failure::kOtherVersion, Refusal::kInvalid, 0},
      {"not a router", [](int fd) { Write(fd, "SSH-2.0-OpenSSH\n"); }, Failure::kBroken, Refusal::kInvalid, -1},
      {"silent", [](int) { std::this_thread::sleep_for(800ms); }, Failure::kBroken, Refusal::kInvalid, -1},
      {"closes at once", [](int) {}, Failure::kBroken, Refusal::kInvalid, -1},
      {"endless line", [](int fd) { Write(fd, std::string(300, 'V')); }, Failure::kBroken, Refusal::kInvalid, -1},
      {"in use",
       [](int fd) {
         Write(fd, "VELA-ROUTER 1\n");
         EXPECT_EQ(ReadLine(fd), "REGISTER 123");
         Write(fd, "REFUSED IN-USE\n");
       },
       Failure::kRefused, Refusal::kInUse, 1},
      // Refused before the request, and closed: the client still reads the reason.
      {"limit", [](int fd) { Write(fd, "VELA-ROUTER 1\nREFUSED LIMIT\n"); }, Failure::kRefused, Refusal::kLimit, 1},
      {"no answer to the request",
       [](int fd) {
         Write(fd, "VELA-ROUTER 1\n");
         ReadLine(fd);
       },
       Failure::kBroken, Refusal::kInvalid, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRouter router(c.script);
    RouterClient::FailureInfo info;
    auto client = RouterClient::Register("123", &info, router.Options());
    EXPECT_FALSE(client);
    EXPECT_EQ(info.kind, c.kind);
    if (c.kind == Failure::kRefused) {
      EXPECT_EQ(info.refusal, c.refusal);
    }
    EXPECT_EQ(info.routerVersion, c.version);
  }
}

TEST(RouterClientTest, NoRouterListeningMeansNotInstalled) {
  vela::test::TempDir dir;
  // A socket file left behind by a router that is gone counts the same as none.
  { UniqueFd stale = test::UnixListener(dir / "stale.sock"); }
  for (std::string path : {dir / "missing.sock", dir / "stale.sock", dir / "no-folder/http.sock"}) {
    SCOPED_TRACE(path);
    RouterClient::FailureInfo info;
    EXPECT_FALSE(RouterClient::Register("123", &info, {path, 500ms}));
    EXPECT_EQ(info.kind, Failure::kNotInstalled);
    EXPECT_FALSE(RouterClient::Answers({path, 500ms}));
  }
}

TEST(RouterClientTest, NeverSendsWhatIsNotARunSegment) {
  for (std::string segment :
       {std::string(), std::string("12a"), std::string("1 2"), std::string("12\nREGISTER 13"), std::string(33, '1')}) {
    SCOPED_TRACE(segment);
    RouterClient::FailureInfo info;
    EXPECT_FALSE(RouterClient::Register(segment, &info, {"/nonexistent/http.sock", 100ms}));
    EXPECT_EQ(info.kind, Failure::kRefused);
  }
}

TEST(RouterClientTest, ReceivesPassedConnectionsUntilTheRouterEnds) {
  auto pair = test::LoopbackPair(AF_INET);
  ASSERT_TRUE(pair.server.valid());
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  UniqueFd pipeRead(pipeFds[0]), pipeWrite(pipeFds[1]);
  ScriptedRouter router([&](int fd) {
    Write(fd, "VELA-ROUTER 1\n");
    EXPECT_EQ(ReadLine(fd), "REGISTER 2025113014305207742");
    Write(fd, "OK\n");
    // Right behind the answer: the client must not lose it while reading the answer.
    EXPECT_TRUE(SendConnection(fd, pair.server.get()));
    // Something that is not a TCP connection is dropped by the client.
    EXPECT_TRUE(SendConnection(fd, pipeRead.get()));
    EXPECT_TRUE(SendConnection(fd, pair.server.get()));
  });
  auto client = RouterClient::Register("2025113014305207742", nullptr, router.Options());
  ASSERT_TRUE(client) << client.error();

  std::vector<UniqueFd> received;
  for (int i = 0; i < 50; ++i) {
    pollfd p{client->fd(), POLLIN, 0};
    poll(&p, 1, 100);
    if (!client->Receive(received)) break;
  }
  ASSERT_EQ(received.size(), 2u);
  // The passed socket is the connection itself: what the client end sends arrives there.
  Write(pair.client.get(), "GET / HTTP/1.1\r\n");
  char buffer[32] = {};
  EXPECT_GT(read(received[0].get(), buffer, sizeof buffer - 1), 0);
  EXPECT_STREQ(buffer, "GET / HTTP/1.1\r\n");
  // The router has closed its end: the registration is over.
  EXPECT_FALSE(client->Receive(received));
  EXPECT_EQ(received.size(), 2u);
}

// A newer router understands this program's version: it counts as installed (never replaced
// by an older one) and is spoken to in version 1. An older one counts as not installed.
TEST(RouterClientTest, AnswersForThisOrANewerProtocolVersion) {
  struct Case {
    const char* greeting;
    bool answers;
  } cases[] = {{"VELA-ROUTER 1\n", true}, {"VELA-ROUTER 2\n", true}, {"VELA-ROUTER 0\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.greeting);
    ScriptedRouter router([&](int fd) { Write(fd, c.greeting); });
    EXPECT_EQ(RouterClient::Answers(router.Options()), c.answers);
  }
}

TEST(RouterClientTest, RegistersWithANewerRouterInItsOwnVersion) {
  ScriptedRouter router([](int fd) {
    Write(fd, "VELA-ROUTER 7\n");
    EXPECT_EQ(ReadLine(fd), "REGISTER 123");
    Write(fd, "OK\n");
    ReadLine(fd);  // holds the channel until the client closes it
  });
  RouterClient::FailureInfo info;
  auto client = RouterClient::Register("123", &info, router.Options());
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(info.kind, Failure::kNone);
}

// The registration inside the caller's loop: Continue never waits, whatever the router does.
TEST(RouterClientTest, PendingRegistrationNeverWaits) {
  struct Case {
    const char* name;
    std::function<void(int)> script;
    PendingRegistration::Progress end;
    Failure kind;
  } cases[] = {
      {"answers late",
       [](int fd) {
         std::this_thread::sleep_for(200ms);
         Write(fd, "VELA-ROUTER 1\n");
         EXPECT_EQ(ReadLine(fd), "REGISTER 123");
         std::this_thread::sleep_for(200ms);
         Write(fd, "OK\n");
         ReadLine(fd);
       },
       PendingRegistration::Progress::kRegistered, Failure::kNone},
      {"silent", [](int) { std::this_thread::sleep_for(800ms); }, PendingRegistration::Progress::kFailed,
       Failure::kBroken},
      {"in use",
       [](int fd) {
         Write(fd, "VELA-ROUTER 1\n");
         ReadLine(fd);
         Write(fd, "REFUSED IN-USE\n");
       },
       PendingRegistration::Progress::kFailed, Failure::kRefused},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRouter router(c.script);
    auto pending = PendingRegistration::Start("123", nullptr, router.Options());
    ASSERT_TRUE(pending) << pending.error();
    auto progress = PendingRegistration::Progress::kWaiting;
    std::chrono::steady_clock::duration longest{};
    for (int i = 0; i < 200 && progress == PendingRegistration::Progress::kWaiting; ++i) {
      pollfd p{pending->fd(), POLLIN, 0};
      poll(&p, 1, 10);
      auto start = std::chrono::steady_clock::now();
      progress = pending->Continue();
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_EQ(progress, c.end);
    EXPECT_EQ(pending->failure().kind, c.kind);
    EXPECT_LT(longest, 100ms);
    if (progress == PendingRegistration::Progress::kRegistered) RouterClient taken = pending->TakeClient();
  }
}

}  // namespace
}  // namespace vela::router
