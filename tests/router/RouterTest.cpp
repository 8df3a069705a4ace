// The router's event loop in this process, on a free loopback port and a temporary socket
// path, with the socket-owner look-up faked: runs without root or namespaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "RouterTestSupport.h"
#include "TestUtil.h"
#include "content/Handover.h"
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
    config.subordinateIds.clear();  // the machine's own ranges play no part unless a test writes some
    Configure(config);
    Restore(sockets);
    auto lookup = [this](int fd) -> Result<uid_t> {
      // Clients made by ConnectAs are known by their port; the others are `clientUid_`'s.
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
      std::lock_guard lock(mutex_);
      auto known = uidByPort_.find(ntohs(peer.sin_port));
      int uid = known != uidByPort_.end() ? known->second : clientUid_.load();
      if (uid < 0) return Error{"not found"};
      return static_cast<uid_t>(uid);
    };
    // Keeps a copy of each registered channel, as the service manager's store does.
    auto store = [this](const std::string& segment, int fd, bool add) {
      std::lock_guard lock(mutex_);
      stored_.push_back((add ? "+" : "-") + segment);
      if (add)
        kept_[segment] = UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
      else
        kept_.erase(segment);
    };
    auto router = Router::Create(std::move(sockets), config, lookup, store);
    ASSERT_TRUE(router) << router.error();
    router_ = std::move(*router);
    thread_ = std::thread([this] { EXPECT_TRUE(router_->Run(stop_.get())); });
  }
  void TearDown() override { StopRouter(); }

  void StopRouter() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    EXPECT_EQ(write(stop_.get(), &one, sizeof one), 8);
    thread_.join();
    router_.reset();
  }

  virtual void Configure(RouterConfig&) {}
  virtual void Restore(ListenSockets&) {}

  std::vector<std::string> Stored() {
    std::lock_guard lock(mutex_);
    return stored_;
  }

  // A client the faked look-up names `uid`, whenever the router asks.
  UniqueFd ConnectAs(int uid) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage local = test::LoopbackAddress(AF_INET);
    socklen_t len = sizeof(sockaddr_in);
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&local), len), 0);
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len);
    {
      std::lock_guard lock(mutex_);
      uidByPort_[ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port)] = uid;
    }
    EXPECT_TRUE(test::ConnectTo(fd.get(), address_));
    timeval limit{3, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }

  // A raw connection to the registration socket, past the greeting.
  UniqueFd ConnectChannel() {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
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
  std::mutex mutex_;
  std::map<uint16_t, int> uidByPort_;
  std::vector<std::string> stored_;
  std::map<std::string, UniqueFd> kept_;
  std::unique_ptr<Router> router_;
  std::thread thread_;
};

TEST_F(RouterTest, PassesConnectionsOnlyToTheProgramOfTheClientsUser) {
  auto program = Register("12");
  ASSERT_TRUE(program) << program.error();
  struct Case {
    std::string request;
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
      {"GET /PAGEHOST/12/" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", int(geteuid()), false,
       "HTTP/1.1 414 URI Too Long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.request.substr(0, 40)) + " uid " + std::to_string(c.clientUid));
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

// A program of another user (65534), forked: registers `segment`, reports how that went on
// `report` ("o" registered, "r" refused in use, "f" other failure) and answers the one
// connection passed to it with "202 Accepted". Needs root.
pid_t StartOtherUsersProgram(const std::string& socketPath, const std::string& segment, int report) {
  pid_t child = fork();
  if (child != 0) return child;
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
  RouterClient::FailureInfo info;
  auto program = RouterClient::Register(segment, &info, {socketPath, 2000ms});
  char verdict = program ? 'o' : info.refusal == Refusal::kInUse ? 'r' : 'f';
  if (write(report, &verdict, 1) != 1 || !program) _exit(1);
  std::vector<UniqueFd> passed;
  for (int i = 0; i < 50 && passed.empty(); ++i) {
    pollfd p{program->fd(), POLLIN, 0};
    poll(&p, 1, 100);
    if (!program->Receive(passed)) _exit(3);
  }
  if (passed.empty()) _exit(4);
  const std::string answer = "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
  if (send(passed[0].get(), answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size())) _exit(5);
  _exit(0);
}

TEST_F(RouterTest, TwoUsersHoldTheSameSegmentEachForTheirOwnClients) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a program of another user";
  auto mine = Register("12");
  ASSERT_TRUE(mine) << mine.error();
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  UniqueFd reportRead(report[0]), reportWrite(report[1]);
  pid_t other = StartOtherUsersProgram(path_, "12", reportWrite.get());
  ASSERT_GE(other, 0);
  reportWrite = UniqueFd();
  char verdict = '?';
  pollfd p{reportRead.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(read(reportRead.get(), &verdict, 1), 1);
  // The other user's registration neither collides with this user's live one nor is told of it.
  EXPECT_EQ(verdict, 'o') << "r: refused in use, f: another failure";
  // Each user's client reaches its own user's program.
  clientUid_ = 65534;
  EXPECT_EQ(Fetch("GET /PAGEHOST/12/theirs HTTP/1.1\r\n\r\n"), verdict == 'o' ? "HTTP/1.1 202 Accepted" : "");
  clientUid_ = int(geteuid());
  EXPECT_EQ(Fetch("GET /PAGEHOST/12/mine HTTP/1.1\r\n\r\n", &*mine), "HTTP/1.1 200 OK");
  // A client of a third user finds neither.
  clientUid_ = 65533;
  EXPECT_EQ(Fetch("GET /PAGEHOST/12/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found");
  if (verdict != 'o') kill(other, SIGKILL);
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(verdict != 'o' || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  // This user's own second program is still refused the segment.
  RouterClient::FailureInfo info;
  EXPECT_FALSE(Register("12", &info));
  EXPECT_EQ(info.refusal, Refusal::kInUse);
}

TEST(KeptChannelNameTest, NamesTheUserAndTheSegment) {
  EXPECT_EQ(KeptChannelName(1000, "2025113014305207742"), "1000-2025113014305207742");
  struct Case {
    std::string name;
    bool valid;
    std::optional<uid_t> uid;
    std::string segment;
  } cases[] = {
      {"1000-2025113014305207742", true, 1000, "2025113014305207742"},
      {"0-12", true, 0, "12"},
      {"12", true, std::nullopt, "12"},  // a router before registrations were per user
      {"-12", false, std::nullopt, ""},
      {"x-12", false, std::nullopt, ""},
      {"4294967296-12", false, std::nullopt, ""},
      {"1000-", false, std::nullopt, ""},
      {"1000-12-13", false, std::nullopt, ""},
      {"not-a-segment", false, std::nullopt, ""},
      {"", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseKeptChannelName(c.name);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!parsed) continue;
    EXPECT_EQ(parsed->uid, c.uid);
    EXPECT_EQ(parsed->segment, c.segment);
  }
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

TEST_F(RouterTest, DescriptorsSentToTheRouterNeverStopIt) {
  // Another user sends a TCP socket whose close would wait 30 s (SO_LINGER, unsent data to a
  // peer that never reads) and drops its own copy: the router must not close it on its own
  // thread. Another user's request is still answered at once, wherever the descriptor came.
  auto program = Register("12");
  ASSERT_TRUE(program) << program.error();
  struct Case {
    const char* where;
    std::string before;  // sent first, without a descriptor
    char byte;           // sent with the descriptor
    int messages;
  } cases[] = {
      {"with the REGISTER line", "", 'R', 1},
      {"after a registration", "REGISTER 77\n", 'x', 1},
      {"several, then the channel closes", "", 'x', 3},
  };
  std::vector<UniqueFd> holders;  // the peers that never read, open to the end
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    UniqueFd attacker = ConnectChannel();
    if (!c.before.empty()) {
      ASSERT_EQ(send(attacker.get(), c.before.data(), c.before.size(), MSG_NOSIGNAL), ssize_t(c.before.size()));
      std::this_thread::sleep_for(50ms);
    }
    for (int i = 0; i < c.messages; ++i) {
      UniqueFd lingering = test::LingeringSocket(30, holders.emplace_back());
      ASSERT_TRUE(lingering.valid());
      // Refused by the kernel where the router could turn the receiving of descriptors off.
      int err = test::SendWithDescriptor(attacker.get(), c.byte, lingering.get());
      EXPECT_TRUE(err == 0 || err == EPERM || err == EPIPE || err == ECONNRESET) << strerror(err);
      if (err != 0) {  // this copy is the last: closed here without waiting
        linger now{1, 0};
        setsockopt(lingering.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
    }
    attacker.reset();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch("GET /PAGEHOST/12/a HTTP/1.1\r\n\r\n", &*program), "HTTP/1.1 200 OK");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

class RouterQueueTest : public RouterTest {
 protected:
  void Configure(RouterConfig& config) override {
    config.maxWaiting = 4;
    config.maxWaitingPerUser = 3;
    config.requestLineTimeout = 3000ms;
  }
};

TEST_F(RouterQueueTest, AFloodOfIdleConnectionsEvictsTheFloodersOwn) {
  auto program = Register("12");
  ASSERT_TRUE(program) << program.error();
  const int owner = int(geteuid()), flooder = owner + 1, other = owner + 2;
  // The owner's browser has opened a connection and not sent its request line yet.
  UniqueFd browser = ConnectAs(owner);
  std::this_thread::sleep_for(50ms);
  // Another user floods: beyond its share its own oldest go, and a full queue takes from
  // the user with the most waiting.
  std::vector<UniqueFd> flood;
  for (int i = 0; i < 20; ++i) flood.push_back(ConnectAs(flooder));
  UniqueFd third = ConnectAs(other);
  std::this_thread::sleep_for(100ms);
  const std::string request = "GET /PAGEHOST/12/page HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(send(browser.get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  ServeOne(*program, request);
  EXPECT_EQ(StatusLine(browser.get()), "HTTP/1.1 200 OK");
  // The third user's one connection stayed too: the 404 is the router's answer to it.
  const std::string other404 = "GET /x HTTP/1.1\r\n\r\n";
  ASSERT_EQ(send(third.get(), other404.data(), other404.size(), MSG_NOSIGNAL), ssize_t(other404.size()));
  EXPECT_EQ(StatusLine(third.get()), "HTTP/1.1 404 Not Found");
  // Of the flood only the youngest are left.
  timeval brief{0, 200'000};
  int open = 0;
  for (UniqueFd& fd : flood) {
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    if (StatusLine(fd.get()) == "time-out") ++open;
  }
  EXPECT_LE(open, 3);
}

// Ids of one subordinate range (owned by 65534) count as their owner's.
class RouterRangeTest : public RouterTest {
 protected:
  void Configure(RouterConfig& config) override {
    vela::test::WriteFileText(dir_ / "subuid", "# owner:first:count\nnobody-or-not:300000:10\n65534:200000:65536\n");
    config.subordinateIds = dir_ / "subuid";
    config.maxWaiting = 4;
    config.maxWaitingPerUser = 3;
    config.requestLineTimeout = 3000ms;
    config.maxChannelsPerUser = 2;
    config.maxChannels = 8;
    config.channelReserve = 2;
  }
};

TEST_F(RouterRangeTest, AFloodFromTheIdsOfOneRangeEvictsItsOwn) {
  auto program = Register("12");
  ASSERT_TRUE(program) << program.error();
  const int owner = int(geteuid());
  // The owner's browser has opened a connection and not sent its request line yet.
  UniqueFd browser = ConnectAs(owner);
  std::this_thread::sleep_for(50ms);
  // One connection from each of many ids of the range: together they are one user, whose
  // oldest go first.
  std::vector<UniqueFd> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(ConnectAs(200000 + i * 1000));
  std::this_thread::sleep_for(100ms);
  const std::string request = "GET /PAGEHOST/12/page HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_EQ(send(browser.get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  ServeOne(*program, request);
  EXPECT_EQ(StatusLine(browser.get()), "HTTP/1.1 200 OK");
  timeval brief{0, 200'000};
  int open = 0;
  for (UniqueFd& fd : flood) {
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    if (StatusLine(fd.get()) == "time-out") ++open;
  }
  EXPECT_LE(open, 3);
}

// Runs `body` in a child process as root whose effective user is switched as it goes; its
// exit code.
int InChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RouterRangeTest, TheIdsOfOneRangeShareTheirOwnersChannelsAndLeaveTheReserve) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for programs of other users";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  UniqueFd reportRead(report[0]), reportWrite(report[1]);
  int hold[2];
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  UniqueFd holdRead(hold[0]), holdWrite(hold[1]);
  // Ten ids of the range each ask for two registrations and keep what they get until told.
  pid_t flooder = fork();
  ASSERT_GE(flooder, 0);
  if (flooder == 0) {
    holdWrite = UniqueFd();  // its end comes from the parent alone
    std::vector<RouterClient> held;
    for (int i = 0; i < 10; ++i) {
      if (setresuid(-1, 200000 + i * 10, -1) != 0) _exit(2);
      for (int j = 0; j < 2; ++j) {
        auto program = RouterClient::Register(std::to_string(100 + i * 10 + j), nullptr, {path_, 2000ms});
        if (program) held.push_back(std::move(*program));
      }
      if (setresuid(-1, 0, -1) != 0) _exit(2);
    }
    char count = static_cast<char>(held.size());
    if (write(reportWrite.get(), &count, 1) != 1) _exit(3);
    char done;
    [[maybe_unused]] ssize_t r = read(holdRead.get(), &done, 1);
    _exit(0);
  }
  reportWrite = UniqueFd();
  holdRead = UniqueFd();
  char held = -1;
  pollfd p{reportRead.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  ASSERT_EQ(read(reportRead.get(), &held, 1), 1);
  // Their owner's share, and no more: the reserve is left for users holding none.
  EXPECT_EQ(held, 2);
  // Another user's first program, and this user's, still register.
  EXPECT_EQ(InChild([this] {
              if (setresgid(65533, 65533, 65533) != 0 || setresuid(65533, 65533, 65533) != 0) return 2;
              return RouterClient::Register("77", nullptr, {path_, 2000ms}) ? 0 : 1;
            }),
            0);
  auto mine = Register("78");
  EXPECT_TRUE(mine) << mine.error();
  // The owner itself is the range's user: its ids' channels are its own.
  EXPECT_EQ(InChild([this] {
              if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 2;
              RouterClient::FailureInfo info;
              if (RouterClient::Register("79", &info, {path_, 2000ms})) return 1;
              return info.refusal == Refusal::kLimit ? 0 : 3;
            }),
            0);
  holdWrite = UniqueFd();
  int status = 0;
  waitpid(flooder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

class RouterCapsTest : public RouterTest {
 protected:
  void Configure(RouterConfig& config) override {
    config.maxChannels = 4;
    config.channelReserve = 2;
    config.maxInFlight = 8;
    config.inFlightReserve = 4;
    config.takingChannel = 2;
  }
};

TEST_F(RouterCapsTest, ChannelsHaveAGlobalCapWithAReserveForNewUsers) {
  auto first = Register("1");
  auto second = Register("2");
  ASSERT_TRUE(first && second);
  // The rest is kept for users who hold none.
  RouterClient::FailureInfo info;
  EXPECT_FALSE(Register("3", &info));
  EXPECT_EQ(info.refusal, Refusal::kLimit);
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a program of another user";
  // The other user reaches the socket.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    _exit(RouterClient::Register("4", nullptr, {path_, 2000ms}) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(RouterCapsTest, AProgramThatTakesNoConnectionsGetsNoMoreThanItsShare) {
  auto hung = Register("1");
  auto working = Register("2");
  ASSERT_TRUE(hung && working);
  // The hung program gets connections until the part of the cap beyond the reserve is used.
  std::vector<std::string> answers;
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(Connect());
    const std::string request = "GET /PAGEHOST/1/ HTTP/1.1\r\n\r\n";
    send(clients.back().get(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  int refused = 0;
  timeval brief{0, 300'000};
  for (UniqueFd& fd : clients) {
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    if (StatusLine(fd.get()) == "HTTP/1.1 503 Service Unavailable") ++refused;
  }
  EXPECT_EQ(refused, 4);
  // A program that takes its connections still gets them from the reserve.
  EXPECT_EQ(Fetch("GET /PAGEHOST/2/ HTTP/1.1\r\n\r\n", &*working), "HTTP/1.1 200 OK");
}

class RouterFullChannelTest : public RouterTest {
 protected:
  void Configure(RouterConfig& config) override { config.fullChannelTimeout = 400ms; }
};

TEST_F(RouterFullChannelTest, ARegistrationWhoseChannelStaysFullEnds) {
  auto hung = Register("1");
  ASSERT_TRUE(hung);
  // Fill the channel: the program takes nothing.
  std::vector<UniqueFd> clients;
  std::string last;
  for (int i = 0; i < 400 && last != "HTTP/1.1 503 Service Unavailable"; ++i) {
    UniqueFd fd = Connect();
    const std::string request = "GET /PAGEHOST/1/ HTTP/1.1\r\n\r\n";
    send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    timeval brief{0, 30'000};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    last = StatusLine(fd.get());
    clients.push_back(std::move(fd));
  }
  ASSERT_EQ(last, "HTTP/1.1 503 Service Unavailable");
  // Full for longer than allowed: the registration ends and the segment is free again.
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(Fetch("GET /PAGEHOST/1/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(Register("1"));
  // The program learns it: after the connections on their way, its registration has ended.
  std::vector<UniqueFd> passed;
  EXPECT_FALSE(hung->Receive(passed));
  EXPECT_EQ(passed.size(), clients.size() - 1);
}

// Registrations kept by the service manager while the router restarted.
class RouterRestartTest : public RouterTest {
 protected:
  void Restore(ListenSockets& sockets) override {
    auto keep = [&](const std::string& name, UniqueFd& peer) {
      int kept[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, kept), 0);
      peer = UniqueFd(kept[0]);
      sockets.restored.push_back({name, UniqueFd(kept[1])});
    };
    keep(KeptChannelName(geteuid(), "12"), program_);
    keep("14", olderRouters_);  // kept by a router that named channels by segment alone
    keep("not-a-segment", junkPeer_);
    keep(KeptChannelName(geteuid() + 1, "15"), wrongUser_);  // the name's user is not the peer's
  }
  UniqueFd program_, olderRouters_, junkPeer_, wrongUser_;
};

TEST_F(RouterRestartTest, KeptRegistrationsGoOnAndASquatterIsRefused) {
  // The same user's other program racing for the segment finds it taken.
  RouterClient::FailureInfo info;
  EXPECT_FALSE(Register("12", &info));
  EXPECT_EQ(info.refusal, Refusal::kInUse);
  EXPECT_FALSE(Register("14", &info));
  EXPECT_EQ(info.refusal, Refusal::kInUse);
  // The kept channels get their connections.
  for (auto [segment, peer] : {std::pair{"12", program_.get()}, std::pair{"14", olderRouters_.get()}}) {
    SCOPED_TRACE(segment);
    UniqueFd fd = Connect();
    const std::string request = "GET /PAGEHOST/" + std::string(segment) + "/ HTTP/1.1\r\n\r\n";
    ASSERT_EQ(send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    std::vector<int> received;
    bool complete = false;
    ASSERT_TRUE(vela::ReceiveDescriptors(peer, received, complete));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(complete);
    UniqueFd passed(received[0]);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    send(passed.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    EXPECT_EQ(StatusLine(fd.get()), "HTTP/1.1 200 OK");
  }
  // What was not a registration of its peer's user was let go; new registrations are kept
  // under their user and segment, and let go at their end, as is a kept one under the name
  // it had.
  char byte;
  EXPECT_EQ(read(junkPeer_.get(), &byte, 1), 0);
  EXPECT_EQ(read(wrongUser_.get(), &byte, 1), 0);
  EXPECT_EQ(Fetch("GET /PAGEHOST/15/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found");
  {
    auto other = Register("13");
    ASSERT_TRUE(other) << other.error();
  }
  EXPECT_EQ(Fetch("GET /PAGEHOST/13/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found");
  olderRouters_ = UniqueFd();
  EXPECT_EQ(Fetch("GET /PAGEHOST/14/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 Not Found");
  const std::string mine = std::to_string(geteuid()) + "-";
  const std::string wrong = std::to_string(geteuid() + 1) + "-15";
  EXPECT_EQ(Stored(),
            (std::vector<std::string>{"-not-a-segment", "-" + wrong, "+" + mine + "13", "-" + mine + "13", "-14"}));
}

TEST_F(RouterRestartTest, AnEndingRouterLeavesKeptRegistrationsToTheNextOne) {
  auto program = Register("13");
  ASSERT_TRUE(program) << program.error();
  StopRouter();
  // The program sees no end of its registration: the kept copy carries it on.
  pollfd p{program->fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0) << p.revents;
  std::vector<UniqueFd> passed;
  EXPECT_TRUE(program->Receive(passed));
}

}  // namespace
}  // namespace vela::router
