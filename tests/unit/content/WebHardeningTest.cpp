// The server's defences: the Host check (421), the two headers on every answer, the total
// deadline of a request header (slowloris), a full waiting queue that cannot keep the
// browser out, the client's user (403), and the start through the port-80 router, played
// here by a scripted stand-in on a Unix socket of the test's own.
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
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "WebTestSupport.h"
#include "content/ConnectionGuard.h"
#include "content/Handover.h"
#include "content/RequestRouting.h"

namespace vela::test {
namespace {

using namespace std::chrono_literals;

std::string Exchange(int fd, const std::string& request) {
  [[maybe_unused]] ssize_t n = write(fd, request.data(), request.size());
  std::string answer = ReadToEnd(fd);
  close(fd);
  return answer;
}

std::string Request(const std::string& path, const std::string& hostLine) {
  return "GET " + path + " HTTP/1.1\r\n" + hostLine + "Connection: close\r\n\r\n";
}

// The header block of an answer, lower-cased.
std::string HeadOf(const std::string& answer) {
  std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head;
}

TEST(LoopbackHost, OnlyTheLoopbackNamesAtOurPort) {
  struct Row {
    const char* host;
    uint16_t port;
    bool ok;
  };
  const Row rows[] = {
      {"localhost", 80, true},
      {"LocalHost", 80, true},
      {"localhost:80", 80, true},
      {"127.0.0.1", 80, true},
      {"127.0.0.1:80", 80, true},
      {"[::1]", 80, true},
      {"[::1]:80", 80, true},
      {"localhost:8080", 8080, true},
      {"localhost:8080", 80, false},
      {"localhost:81", 80, false},
      {"localhost:", 80, false},
      {"localhost:080x", 80, false},
      {"", 80, false},
      {"evil.example", 80, false},
      {"localhost.evil.example", 80, false},
      {"127.0.0.1.nip.io", 80, false},
      {"127.0.0.2", 80, false},
      {"[::1", 80, false},
      {"[::1]x", 80, false},
      {"[::2]", 80, false},
      {"localhost:99999999", 80, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "'" << row.host << "' port " << row.port);
    EXPECT_EQ(IsLoopbackHost(row.host, row.port), row.ok);
  }
}

// A guard with a 10 s header and a 60 s idle limit; `record` notes the connections it shuts.
class ConnectionGuardTest : public ::testing::Test {
 protected:
  ConnectionGuard guard{{10s, 60s}};
  const ConnectionGuard::Clock::time_point t0 = ConnectionGuard::Clock::time_point{} + 1000s;
  std::vector<int> shut;
  std::function<void(int)> record = [this](int fd) { shut.push_back(fd); };
};

TEST_F(ConnectionGuardTest, HeaderDeadlineCountsFromTheStartNotFromTheLastByte) {
  guard.Expect(5, false);
  guard.Expect(6, true);
  auto* slow = guard.Started(5, t0);
  auto* other = guard.Started(6, t0);
  auto* unknown = guard.Started(7, t0);  // never announced: not served
  EXPECT_FALSE(guard.Forbidden(slow));
  EXPECT_TRUE(guard.Forbidden(other));
  EXPECT_TRUE(guard.Forbidden(unknown));
  guard.HeaderDone(other);
  guard.HeaderDone(unknown);
  // The request line of the first request does not move the deadline.
  guard.RequestLine(slow, t0 + 9s);
  EXPECT_EQ(guard.Expire(t0 + 9s, record), t0 + 10s);
  EXPECT_TRUE(shut.empty());
  guard.Expire(t0 + 10s, record);
  EXPECT_EQ(shut, std::vector<int>{5});
  guard.Expire(t0 + 20s, record);  // shut once only
  EXPECT_EQ(shut, std::vector<int>{5});

  // Kept alive: the idle limit until the next line, then the header limit from the line.
  guard.Completed(other, t0 + 1s);
  EXPECT_EQ(guard.Expire(t0 + 2s, record), t0 + 61s);
  guard.RequestLine(other, t0 + 30s);
  EXPECT_EQ(guard.Expire(t0 + 30s, record), t0 + 40s);
  guard.HeaderDone(other);
  EXPECT_EQ(guard.Expire(t0 + 100s, record), std::nullopt);
  guard.Closed(slow);
  guard.Closed(other);
  guard.Closed(unknown);
  EXPECT_EQ(guard.size(), 0u);
}

// Deadlines of kept-alive requests move later without moving their queue entry; a moved
// deadline must neither cut a connection early nor let a later, earlier one slip.
TEST_F(ConnectionGuardTest, DeadlinesThatMoveLaterNeitherShutEarlyNorGetLost) {
  guard.Expect(5, false);
  guard.Expect(6, false);
  auto* c = guard.Started(5, t0);
  auto* gone = guard.Started(6, t0);
  guard.HeaderDone(gone);
  guard.Closed(gone);  // its queued entry goes with it
  guard.HeaderDone(c);
  guard.Completed(c, t0 + 1s);  // idle until t0+61
  EXPECT_EQ(guard.Expire(t0 + 10s, record), t0 + 61s);
  EXPECT_TRUE(shut.empty());
  guard.RequestLine(c, t0 + 20s);  // header by t0+30, earlier than queued
  guard.HeaderDone(c);
  guard.Completed(c, t0 + 21s);    // idle until t0+81
  guard.RequestLine(c, t0 + 50s);  // header by t0+60
  EXPECT_EQ(guard.Expire(t0 + 59s, record), t0 + 60s);
  EXPECT_TRUE(shut.empty());
  EXPECT_EQ(guard.Expire(t0 + 60s, record), std::nullopt);
  EXPECT_EQ(shut, std::vector<int>{5});
  guard.Closed(c);
  EXPECT_EQ(guard.size(), 0u);
}

class WebHardeningTest : public WebServerTestBase {
 protected:
  void SetUp() override {
    WebServerTestBase::SetUp();
    MakeArchive(tmp_ / "site", {{"index.html", "<p>start</p>"}, {"a.js", "var a;"}}, ArchivePath());
  }
  std::unique_ptr<TDataModule_WebServer> Start(WebServerEnvironment env) {
    auto server = std::make_unique<TDataModule_WebServer>(appData_, std::move(env));
    std::string errmsg;
    EXPECT_TRUE(server->StartWebServer(errmsg, 0)) << errmsg;
    return server;
  }
  std::string Path(const TDataModule_WebServer& s, const std::string& rest) {
    return "/PAGEHOST/" + s.RunSegment() + "/" + rest;
  }
  LogCapture log_;
};

TEST_F(WebHardeningTest, HostMustNameTheLoopbackAndEveryAnswerCarriesTheSafetyHeaders) {
  auto server = Start(TestEnvironment(&log_));
  const std::string port = std::to_string(server->Port());
  struct Row {
    std::string path;
    std::string hostLine;
    std::string status;
  };
  const Row rows[] = {
      {Path(*server, "index.html"), "Host: localhost:" + port + "\r\n", "200"},
      {Path(*server, "index.html"), "Host: 127.0.0.1:" + port + "\r\n", "200"},
      {Path(*server, "a.js"), "Host: LOCALHOST:" + port + "\r\n", "200"},
      {"/elsewhere", "Host: localhost:" + port + "\r\n", "404"},
      {Path(*server, "index.html"), "Host: rebound.example:" + port + "\r\n", "421"},
      {Path(*server, "index.html"), "Host: localhost:1\r\n", "421"},
      {Path(*server, "index.html"), "Host: localhost.rebound.example\r\n", "421"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hostLine + row.path);
    std::string answer = Exchange(Connect(server->Port()), Request(row.path, row.hostLine));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + row.status)) << answer.substr(0, 80);
    const std::string head = HeadOf(answer);
    for (const char* header : {"x-content-type-options: nosniff", "cross-origin-resource-policy: same-origin",
                               "content-security-policy: frame-ancestors 'self'", "x-frame-options: sameorigin",
                               "cross-origin-opener-policy: same-origin"})
      EXPECT_NE(head.find(std::string("\r\n") + header), std::string::npos) << header << "\n" << head;
    if (row.status == "421") {
      EXPECT_NE(head.find("\r\nconnection: close"), std::string::npos) << head;
    }
  }
  // A request without any Host (HTTP/1.0) names no site of ours either.
  std::string answer = Exchange(Connect(server->Port()), "GET " + Path(*server, "index.html") + " HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 421") || answer.starts_with("HTTP/1.1 421")) << answer.substr(0, 80);
}

// Requests a page of another site made are refused, and so is a request line over the limit,
// on the first request of a connection (answered before any worker sees it) as on a later
// one; each refusal closes the connection.
TEST_F(WebHardeningTest, CrossSiteRequestsAndOverlongRequestLinesAreRefused) {
  auto server = Start(TestEnvironment(&log_));
  const std::string url = "http://localhost:" + std::to_string(server->Port()) + Path(*server, "index.html");
  // The longest target whose request line ("GET <target> HTTP/1.1") is still taken.
  const std::string longest =
      url + "?" + std::string(kMaxRequestLineBytes - 13 - Path(*server, "index.html").size() - 1, 'q');
  struct Row {
    const char* name;
    std::string curlArguments;  // the URLs, each after its "-o"
    std::string statuses;       // of each request, one line each
  };
  const Row rows[] = {
      {"own page", "-o /dev/null " + ShellQuote(url), "200"},
      {"same origin", "-H 'Sec-Fetch-Site: same-origin' -o /dev/null " + ShellQuote(url), "200"},
      {"typed by the user", "-H 'Sec-Fetch-Site: none' -o /dev/null " + ShellQuote(url), "200"},
      {"same site", "-H 'Sec-Fetch-Site: same-site' -o /dev/null " + ShellQuote(url), "200"},
      {"cross site", "-H 'Sec-Fetch-Site: cross-site' -o /dev/null " + ShellQuote(url), "403"},
      {"cross site, any case", "-H 'Sec-Fetch-Site: Cross-Site' -o /dev/null " + ShellQuote(url), "403"},
      {"longest line", "-o /dev/null " + ShellQuote(longest), "200"},
      {"line one byte too long", "-o /dev/null " + ShellQuote(longest + "q"), "414"},
      // Two requests on one kept-alive connection: the second one's line is too long.
      {"later request too long", "-o /dev/null " + ShellQuote(url) + " -o /dev/null " + ShellQuote(longest + "q"),
       "200\n414"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string out = ShellOutput("curl -sS -g --max-time 20 -D " + ShellQuote(dir / "head") +
                                  " -w '%{http_code}\\n' " + row.curlArguments);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out, row.statuses);
    std::string head = ToString(ReadFileBytes(dir / "head"));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!row.statuses.ends_with("200")) {
      EXPECT_NE(head.find("\r\nconnection: close"), std::string::npos) << head;
      EXPECT_NE(head.find("\r\nx-frame-options: sameorigin"), std::string::npos) << head;
    }
  }
}

TEST_F(WebHardeningTest, TricklingHeaderIsCutOffAtTheDeadlineWhileOthersAreServed) {
  WebServerEnvironment env = TestEnvironment(&log_);
  env.service.headerTimeoutSeconds = 2;
  env.service.connectionTimeoutSeconds = 60;
  auto server = Start(env);
  // Slowloris: the request line at once, then one header byte every 300 ms, for ever.
  std::vector<int> slow;
  for (int i = 0; i < 20; ++i) {
    int fd = Connect(server->Port());
    ASSERT_GE(fd, 0);
    std::string line = "GET " + Path(*server, "index.html") + " HTTP/1.1\r\nHost: localhost\r\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    slow.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<bool> closed(slow.size(), false);
  size_t open = slow.size();
  while (open > 0 && std::chrono::steady_clock::now() - start < 15s) {
    for (size_t i = 0; i < slow.size(); ++i) {
      if (closed[i]) continue;
      if (send(slow[i], "X", 1, MSG_NOSIGNAL) != 1) {
        closed[i] = true;
        --open;
        continue;
      }
      pollfd p{slow[i], POLLIN, 0};
      if (poll(&p, 1, 0) == 1) {
        char buf[256];
        if (read(slow[i], buf, sizeof buf) <= 0) closed[i] = true, --open;
      }
    }
    // The program's own browser meanwhile.
    EXPECT_EQ(Fetch("http://localhost:" + std::to_string(server->Port()) + Path(*server, "index.html")).status, 200);
    std::this_thread::sleep_for(300ms);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(open, 0u) << "trickling connections still open after 15 s";
  EXPECT_LT(took, 10s);
  for (int fd : slow) close(fd);
}

TEST_F(WebHardeningTest, FullWaitingQueueLosesItsOldestNotTheBrowser) {
  WebServerEnvironment env = TestEnvironment(&log_);
  env.service.pendingLimit = 8;
  env.service.requestLineTimeoutSeconds = 60;
  auto server = Start(env);
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(Connect(server->Port()));
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch("http://localhost:" + std::to_string(server->Port()) + Path(*server, "index.html")).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The first idle ones were closed to make room.
  pollfd p{idle.front(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char c;
  EXPECT_LE(read(idle.front(), &c, 1), 0);
  for (int fd : idle) close(fd);
}

TEST_F(WebHardeningTest, ArchiveMissLinesAreRateLimitedAndAFailingLogChangesNoAnswer) {
  auto server = Start(TestEnvironment(&log_));
  const std::string base = "http://localhost:" + std::to_string(server->Port());
  // A flood of misses: each is answered, a burst of them is logged.
  std::string urls;
  for (int i = 0; i < 60; ++i) urls += " " + ShellQuote(base + Path(*server, "missing" + std::to_string(i)));
  // The bodies of misses are empty: the output holds the status codes only.
  std::string codes = ShellOutput("curl -s -w '%{http_code} ' --max-time 30" + urls + " 2>/dev/null");
  size_t answered = 0;
  for (size_t pos = 0; (pos = codes.find("200", pos)) != std::string::npos; pos += 3) ++answered;
  EXPECT_EQ(answered, 60u) << codes;
  EXPECT_EQ(log_.Lines().size(), 20u);

  // A log that cannot be written: the answer stays what it was.
  WebServerEnvironment env = TestEnvironment();
  env.log = [](const std::string&) { throw std::runtime_error("cannot write the log file: disk full"); };
  auto failing = Start(env);
  HttpAnswer a = Fetch("http://localhost:" + std::to_string(failing->Port()) + Path(*failing, "missing"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
}

}  // namespace
}  // namespace vela::test

namespace vela::test {
namespace {

// Names (as /proc shows them, "@" first) of the listening abstract Unix sockets this process holds.
std::vector<std::string> OwnListeningAbstractSockets() {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> names;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    const bool listening = (std::stoul(flags, nullptr, 16) & 0x10000) != 0;  // __SO_ACCEPTCON
    if (listening && path.starts_with("@") && inodes.count(inode)) names.push_back(path);
  }
  return names;
}

bool ConnectsTo(const std::string& procName) {
  sockaddr_un addr;
  const socklen_t len = AbstractAddress(procName.substr(1), addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  close(fd);
  return connected;
}

// Connections reach the worker threads only through the accept loop: the workers' own
// socket (abstract, so open to every local user) refuses anyone who finds its name, while
// requests are served as before.
TEST_F(WebHardeningTest, WorkerSocketRefusesConnectionsWhileRequestsAreServed) {
  auto server = Start(TestEnvironment(&log_));
  // the port's sharing socket (named for port and segment), checked by its own tests
  const std::string handoverPrefix = "@" + HandoverSocketName(server->Port(), "");
  int refusing = 0;
  for (const std::string& name : OwnListeningAbstractSockets()) {
    SCOPED_TRACE(name);
    if (name.starts_with(handoverPrefix)) continue;
    EXPECT_FALSE(ConnectsTo(name));
    ++refusing;
  }
  EXPECT_GE(refusing, 1) << "the workers' socket was not found";
  const std::string host = "Host: localhost:" + std::to_string(server->Port()) + "\r\n";
  for (int i = 0; i < 3; ++i) {
    std::string answer = Exchange(Connect(server->Port()), Request(Path(*server, "index.html"), host));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 80);
    EXPECT_NE(answer.find("<p>start</p>"), std::string::npos);
  }
}

}  // namespace
}  // namespace vela::test
