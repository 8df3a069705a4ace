// The server's start on port 80 through the port-80 router, against a scripted router on a
// Unix socket of the test's own: registration, passed connections served (Host check and
// headers included), registering again after the router restarts, and each answer of a
// router that does not register us turned into the failure the window explains. Needs no
// rights: with the router, the program binds nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WebTestSupport.h"
#include "content/Handover.h"

namespace vela::test {
namespace {

using namespace std::chrono_literals;

// A router that greets with `greeting` and answers each REGISTER with the next line of its
// script ("OK" once the script is used up), keeping the channels it said OK on.
class ScriptedRouter {
 public:
  ScriptedRouter(std::string path, std::string greeting, std::deque<std::string> script)
      : path_(std::move(path)), greeting_(std::move(greeting)), script_(std::move(script)) {
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listen_, 8), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedRouter() {
    stop_ = true;
    thread_.join();
    close(listen_);
    for (int fd : channels_) close(fd);
  }

  std::vector<std::string> Registrations() {
    std::lock_guard lock(mutex_);
    return registrations_;
  }
  int Channels() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(channels_.size());
  }

  // Passes `fd` over the newest channel, as the router passes a client connection.
  bool Pass(int fd) {
    std::lock_guard lock(mutex_);
    if (channels_.empty()) return false;
    return SendDescriptor(channels_.back(), fd, 0);
  }

  // Ends every registration, as a restarting router does.
  void Restart() {
    std::lock_guard lock(mutex_);
    for (int fd : channels_) close(fd);
    channels_.clear();
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string hello = greeting_ + "\n";
      [[maybe_unused]] ssize_t w = send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
      std::string line;
      char c;
      pollfd q{fd, POLLIN, 0};
      while (poll(&q, 1, 3000) == 1 && read(fd, &c, 1) == 1 && c != '\n') line += c;
      std::string answer;
      {
        // The channel is kept before the answer goes out: once the server has its "OK", a
        // test may pass it connections at once.
        std::lock_guard lock(mutex_);
        registrations_.push_back(line);
        if (!script_.empty()) {
          answer = script_.front();
          script_.pop_front();
        } else {
          answer = "OK";
        }
        if (answer == "OK") channels_.push_back(fd);
      }
      answer += "\n";
      w = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (answer != "OK\n") close(fd);
    }
  }

  std::string path_, greeting_;
  std::deque<std::string> script_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> registrations_;
  std::vector<int> channels_;
};

// A connected loopback TCP pair: the client end, and the server end the router would pass.
struct TcpPair {
  int client = -1, server = -1;
  TcpPair() {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    close(l);
  }
  ~TcpPair() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

class WebRouterPathTest : public WebServerTestBase {
 protected:
  void SetUp() override {
    WebServerTestBase::SetUp();
    MakeArchive(tmp_ / "site", {{"index.html", "<p>via the router</p>"}}, ArchivePath());
  }
  WebServerEnvironment RouterEnvironment() {
    WebServerEnvironment env = TestEnvironment();
    env.service.useRouter = true;
    env.service.routerSocketPath = tmp_ / "http.sock";
    return env;
  }
  // Passes a new connection carrying `request` and returns the answer.
  std::string Ask(ScriptedRouter& router, const std::string& request) {
    TcpPair pair;
    [[maybe_unused]] ssize_t n = write(pair.client, request.data(), request.size());
    if (!router.Pass(pair.server)) return "not passed";
    close(pair.server);
    pair.server = -1;
    return ReadToEnd(pair.client);
  }
  std::string Get(const TDataModule_WebServer& server, const std::string& host) {
    return "GET /PAGEHOST/" + server.RunSegment() + "/index.html HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: close\r\n\r\n";
  }
};

TEST_F(WebRouterPathTest, RegisteredServerServesPassedConnectionsAndRegistersAgainAfterARestart) {
  ScriptedRouter router(tmp_ / "http.sock", "VELA-ROUTER 1", {});
  TDataModule_WebServer server(appData_, RouterEnvironment());
  std::string errmsg;
  ASSERT_TRUE(server.StartWebServer(errmsg, 80)) << errmsg;
  EXPECT_EQ(server.Port(), 80);
  EXPECT_EQ(server.StartAddress(), "http://localhost:80/PAGEHOST/" + server.RunSegment() + "/index.html");
  EXPECT_EQ(router.Registrations(), std::vector<std::string>{"REGISTER " + server.RunSegment()});

  std::string answer = Ask(router, Get(server, "localhost"));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);
  EXPECT_TRUE(answer.ends_with("<p>via the router</p>"));
  EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos);
  EXPECT_TRUE(Ask(router, Get(server, "localhost:80")).starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(Ask(router, Get(server, "rebound.example")).starts_with("HTTP/1.1 421"));

  router.Restart();
  for (int i = 0; i < 100 && router.Channels() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(router.Channels(), 1) << "no new registration";
  EXPECT_EQ(router.Registrations().back(), "REGISTER " + server.RunSegment());
  EXPECT_TRUE(Ask(router, Get(server, "localhost")).starts_with("HTTP/1.1 200"));
}

// Connections the router passes are served by the same server: ranges included.
TEST_F(WebRouterPathTest, PassedConnectionsGetRanges) {
  ScriptedRouter router(tmp_ / "http.sock", "VELA-ROUTER 1", {});
  TDataModule_WebServer server(appData_, RouterEnvironment());
  std::string errmsg;
  ASSERT_TRUE(server.StartWebServer(errmsg, 80)) << errmsg;
  struct Case {
    std::string range;
    std::string status, contentRange, body;
  };
  const std::vector<Case> cases = {
      {"bytes=3-5", "206", "Content-Range: bytes 3-5/21", "\r\n\r\nvia"},
      {"bytes=-4", "206", "Content-Range: bytes 17-20/21", "\r\n\r\n</p>"},
      {"bytes=21-", "416", "Content-Range: bytes */21", "\r\n\r\n"},
      {"bytes=x", "200", "Accept-Ranges: bytes", "\r\n\r\n<p>via the router</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const std::string request = "GET /PAGEHOST/" + server.RunSegment() +
                                "/index.html HTTP/1.1\r\nHost: localhost\r\nRange: " + c.range +
                                "\r\nConnection: close\r\n\r\n";
    const std::string answer = Ask(router, request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << answer.substr(0, 80);
    EXPECT_NE(answer.find(c.contentRange + "\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(c.body)) << answer;
  }
}

// After a restart of the router another program registered our segment first: the server
// says so once (the program then shows its failure page) and does not try again.
TEST_F(WebRouterPathTest, SegmentTakenWhileTheRouterRestartedIsReportedNotRetried) {
  ScriptedRouter router(tmp_ / "http.sock", "VELA-ROUTER 1", {"OK", "REFUSED IN-USE"});
  std::mutex mutex;
  std::vector<std::string> lost;
  WebServerEnvironment env = RouterEnvironment();
  env.service.onSegmentLost = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    lost.push_back(text);
  };
  TDataModule_WebServer server(appData_, env);
  std::string errmsg;
  ASSERT_TRUE(server.StartWebServer(errmsg, 80)) << errmsg;
  router.Restart();
  auto lostCount = [&] {
    std::lock_guard lock(mutex);
    return lost.size();
  };
  for (int i = 0; i < 100 && lostCount() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(lostCount(), 1u);
  EXPECT_NE(lost.front().find("another running program"), std::string::npos) << lost.front();
  // Well past the retry interval: no further attempt.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(router.Registrations().size(), 2u);
  EXPECT_EQ(lostCount(), 1u);
}

TEST_F(WebRouterPathTest, RouterThatDoesNotRegisterUsGivesTheFailureToExplain) {
  struct Row {
    const char* name;
    std::deque<std::string> script;
    bool started;
    HttpService::Failure failure;
    size_t registrations;
  };
  const Row rows[] = {
      {"limit", {"REFUSED LIMIT"}, false, HttpService::Failure::kRouterRefused, 1},
      {"invalid", {"REFUSED INVALID"}, false, HttpService::Failure::kRouterRefused, 1},
      {"not the protocol", {"WHAT"}, false, HttpService::Failure::kRouterRefused, 1},
      // A segment in use is drawn again, and the next one registered.
      {"in use once", {"REFUSED IN-USE"}, true, HttpService::Failure::kNone, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(tmp_ / "http.sock");
    ScriptedRouter router(tmp_ / "http.sock", "VELA-ROUTER 1", row.script);
    TDataModule_WebServer server(appData_, RouterEnvironment());
    std::string errmsg;
    EXPECT_EQ(server.StartWebServer(errmsg, 80), row.started) << errmsg;
    EXPECT_EQ(server.LastStartFailure(), row.failure);
    EXPECT_EQ(server.Active(), row.started);
    EXPECT_EQ(router.Registrations().size(), row.registrations);
    if (!row.started) {
      EXPECT_NE(errmsg.find("router"), std::string::npos) << errmsg;
    }
  }
}

// Without a router of this version the server binds port 80 itself, which an ordinary user
// may not: the failure that the router's installation cures. Run as "nobody" when root.
TEST_F(WebRouterPathTest, NoRouterOrAnOlderOneMeansBindingThePortWhichNeedsRights) {
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older router" : "no router");
    std::filesystem::remove(tmp_ / "http.sock");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::unique_ptr<ScriptedRouter> router;
      if (older)
        router = std::make_unique<ScriptedRouter>(tmp_ / "http.sock", "VELA-ROUTER 0", std::deque<std::string>{});
      if (geteuid() == 0) {
        // A network namespace of its own: whatever the machine allows, port 80 needs rights here.
        if (unshare(CLONE_NEWNET) != 0 || Shell("ip link set lo up") != 0) _exit(103);
        // The socket reachable for "nobody", as the real one is for everyone.
        if (chmod(tmp_.path().c_str(), 0711) != 0) _exit(100);
        if (older && chmod((tmp_ / "http.sock").c_str(), 0666) != 0) _exit(101);
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(102);
      }
      TDataModule_WebServer server(appData_, RouterEnvironment());
      std::string errmsg;
      bool ok = server.StartWebServer(errmsg, 80);
      _exit(ok ? 99 : static_cast<int>(server.LastStartFailure()));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), static_cast<int>(HttpService::Failure::kNoRights));
  }
}

// Port 80 served directly, in a private network namespace (root may bind it there without
// touching the machine): who gets served, and why the others fail to start.
TEST_F(WebRouterPathTest, DirectPort80ServesOnlyTheUsersOwnClients) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace and a second user";
  const std::string reportFile = tmp_ / "report";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (Shell("ip link set lo up") != 0) _exit(78);
    std::string report;
    auto status = [](const std::string& command) { return ShellOutput(command + " 2>/dev/null"); };
    const std::string curl = "curl -s -o /dev/null -w '%{http_code}' --max-time 10 ";
    {
      // An older router answers: counts as none, and root binds the port itself.
      ScriptedRouter older(tmp_ / "http.sock", "VELA-ROUTER 0", {});
      TDataModule_WebServer server(appData_, RouterEnvironment());
      std::string errmsg;
      report += "root: " + std::string(server.StartWebServer(errmsg, 80) ? "serving" : errmsg) + "\n";
      const std::string url = ShellQuote(server.StartAddress());
      report += "root's client: " + status(curl + url) + "\n";
      report += "nobody's client: " + status("setpriv --reuid=65534 --regid=65534 --clear-groups " + curl + url) + "\n";
    }
    std::filesystem::remove(tmp_ / "http.sock");
    {
      // Nobody, without a router: no right to the port.
      pid_t child = fork();
      if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(200);
        WebServerEnvironment env = RouterEnvironment();
        env.service.routerSocketPath = "/nonexistent/vela-run/http.sock";
        TDataModule_WebServer server(appData_, env);
        std::string errmsg;
        bool ok = server.StartWebServer(errmsg, 80);
        _exit(ok ? 0 : static_cast<int>(server.LastStartFailure()) + 10);
      }
      int st = 0;
      waitpid(child, &st, 0);
      report += "nobody: failure " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) - 10 : -1) + "\n";
    }
    {
      // Another program holds the port (no SO_REUSEPORT): held, whoever we are.
      int holder = socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // past the earlier clients' TIME_WAIT
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(80);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
      listen(holder, 1);
      TDataModule_WebServer server(appData_, RouterEnvironment());
      std::string errmsg;
      bool ok = server.StartWebServer(errmsg, 80);
      report += "held: " + std::string(ok ? "serving" : "failure ") +
                std::to_string(static_cast<int>(server.LastStartFailure())) + "\n";
      close(holder);
    }
    WriteFileText(reportFile, report);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st)) << "signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no network namespaces here";
  ASSERT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(ToString(ReadFileBytes(reportFile)),
            "root: serving\n"
            "root's client: 200\n"
            "nobody's client: 403\n"
            "nobody: failure " +
                std::to_string(static_cast<int>(HttpService::Failure::kNoRights)) +
                "\n"
                "held: failure " +
                std::to_string(static_cast<int>(HttpService::Failure::kPortHeld)) + "\n");
}

}  // namespace
}  // namespace vela::test
