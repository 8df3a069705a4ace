// The router's event loop in this process, on a free loopback port and a temporary socket
// path, with the socket-owner look-up faked: runs without root or namespaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "RouterTestSupport.h"
#include "TestUtil.h"
#include "router/Router.h"
#include "router/RouterClient.h"

namespace vela::router {
namespace {

using namespace std::chrono_literals;

class RouterTest : public testing::Test {
 protected:
  void SetUp() override {
    ListenSockets sockets;
    sockets.tcp4 = test::LoopbackListener(AF_INET, address_);
    sockets.registration = test::UnixListener(path_);
    ASSERT_TRUE(sockets.tcp4.valid() && sockets.registration.valid());
    for (int fd : {sockets.tcp4.get(), sockets.registration.get()}) fcntl(fd, F_SETFL, O_NONBLOCK);
    RouterConfig config;
    config.maxWaiting = 2;
    config.requestLineTimeout = 1500ms;
    auto router = Router::Create(std::move(sockets), config, [this](int) -> Result<uid_t> {
      if (clientUid_ < 0) return Error{"not found"};
      return static_cast<uid_t>(clientUid_.load());
    });
    ASSERT_TRUE(router) << router.error();
    router_ = std::move(*router);
    thread_ = std::thread([this] { EXPECT_TRUE(router_->Run(stop_.get())); });
  }
  void TearDown() override {
    uint64_t one = 1;
    EXPECT_EQ(write(stop_.get(), &one, sizeof one), 8);
    if (thread_.joinable()) thread_.join();
  }

  Result<RouterClient> Register(const std::string& segment, RouterClient::FailureInfo* info = nullptr) {
    return RouterClient::Register(segment, info, {path_, 2000ms});
  }

  UniqueFd Connect() {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(test::ConnectTo(fd.get(), address_));
    timeval limit{3, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }

  // Sends `request` and returns the status line of the answer ("" when the connection ends
  // without one). A connection passed to `program` is answered there with 200.
  std::string Fetch(const std::string& request, RouterClient* program = nullptr) {
    UniqueFd fd = Connect();
    EXPECT_EQ(send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    if (program) ServeOne(*program, request);
    return StatusLine(fd.get());
  }

  static void ServeOne(RouterClient& program, const std::string& expectedRequest) {
    std::vector<UniqueFd> passed;
    for (int i = 0; i < 20 && passed.empty(); ++i) {
      pollfd p{program.fd(), POLLIN, 0};
      poll(&p, 1, 100);
      ASSERT_TRUE(program.Receive(passed));
    }
    ASSERT_EQ(passed.size(), 1u);
    // The router read nothing of the request.
    std::string request(expectedRequest.size(), '\0');
    fcntl(passed[0].get(), F_SETFL, 0);
    EXPECT_EQ(recv(passed[0].get(), request.data(), request.size(), MSG_WAITALL), ssize_t(request.size()));
    EXPECT_EQ(request, expectedRequest);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    send(passed[0].get(), answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  // The first line of the answer; what came before the end of the connection when it ended
  // without a full line (empty for a plain close); "time-out" when it stays open.
  static std::string StatusLine(int fd) {
    std::string head;
    for (;;) {
      char c;
      ssize_t n = read(fd, &c, 1);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "time-out";
      if (n <= 0 || c == '\r') return head;
      head += c;
    }
  }

  vela::test::TempDir dir_;
  std::string path_ = dir_ / "http.sock";
  sockaddr_storage address_{};
  UniqueFd stop_{eventfd(0, EFD_CLOEXEC)};
  std::atomic<int> clientUid_{static_cast<int>(geteuid())};
  std::unique_ptr<Router> router_;
  std::thread thread_;
};

TEST_F(RouterTest, PassesConnectionsOnlyToTheProgramOfTheClientsUser) {
  auto program = Register("12");
  ASSERT_TRUE(program) << program.error();
  struct Case {
    const char* request;
    int clientUid;  // -1: the look-up finds no socket
    bool passed;
    const char* status;
  } cases[] = {
      {"GET /PAGEHOST/12/index.html HTTP/1.1\r\nHost: localhost\r\n\r\n", int(geteuid()), true, "HTTP/1.1 200 OK"},
      {"GET http://localhost/PAGEHOST/12/a HTTP/1.1\r\n\r\n", int(geteuid()), true, "HTTP/1.1 200 OK"},
      {"GET /PAGEHOST/12/index.html HTTP/1.1\r\n\r\n", int(geteuid()) + 1, false, "HTTP/1.1 404 Not Found"},
      {"GET /PAGEHOST/12/index.html HTTP/1.1\r\n\r\n", -1, false, "HTTP/1.1 403 Forbidden"},
      {"GET /PAGEHOST/13/index.html HTTP/1.1\r\n\r\n", int(geteuid()), false, "HTTP/1.1 404 Not Found"},
      {"GET /index.html HTTP/1.1\r\n\r\n", int(geteuid()), false, "HTTP/1.1 404 Not Found"},
      {"HELLO\r\n\r\n", int(geteuid()), false, "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.request)) + " uid " + std::to_string(c.clientUid));
    clientUid_ = c.clientUid;
    EXPECT_EQ(Fetch(c.request, c.passed ? &*program : nullptr), c.status);
  }
}

TEST_F(RouterTest, ASegmentBelongsToItsLiveRegistration) {
  auto first = Register("12");
  ASSERT_TRUE(first) << first.error();
  RouterClient::FailureInfo info;
  EXPECT_FALSE(Register("12", &info));
  EXPECT_EQ(info.kind, RouterClient::Failure::kRefused);
  EXPECT_EQ(info.refusal, Refusal::kInUse);
  EXPECT_TRUE(Register("13"));  // another segment of the same user

  // Its end frees the segment.
  first = Error{"closed"};
  EXPECT_EQ(Fetch("GET /PAGEHOST/12/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found");
  auto second = Register("12");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(Fetch("GET /PAGEHOST/12/ HTTP/1.1\r\n\r\n", &*second), "HTTP/1.1 200 OK");
}

TEST_F(RouterTest, IdleConnectionsNeitherBlockNorStay) {
  auto program = Register("12");
  ASSERT_TRUE(program) << program.error();
  // Two idle connections fill the queue; a third evicts the first.
  UniqueFd idle1 = Connect(), idle2 = Connect();
  std::this_thread::sleep_for(50ms);
  UniqueFd idle3 = Connect();
  EXPECT_EQ(StatusLine(idle1.get()), "");  // closed without an answer
  timeval brief{0, 100'000};
  setsockopt(idle3.get(), SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  EXPECT_EQ(StatusLine(idle3.get()), "time-out");  // the youngest stays
  timeval limit{3, 0};
  setsockopt(idle3.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // A request still gets through, evicting the next oldest.
  EXPECT_EQ(Fetch("GET /PAGEHOST/12/ HTTP/1.1\r\n\r\n", &*program), "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine(idle2.get()), "");
  // The deadline closes the last one, though it sends part of its line.
  EXPECT_EQ(send(idle3.get(), "GET /PAGE", 9, MSG_NOSIGNAL), 9);
  EXPECT_EQ(StatusLine(idle3.get()), "");
}

}  // namespace
}  // namespace vela::router
