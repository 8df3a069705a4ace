// Several servers on one port: each answers only under its own run segment, whichever
// process the kernel gives a connection to; hand-overs only between processes of one user.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "WebTestSupport.h"
#include "content/Handover.h"

namespace vela::test {
namespace {

// A pipe to pass a line from one process to another.
struct Channel {
  // A value of -1 marks an end that is already closed, so the destructor skips it. A fork copies
  // both ends into the child, so each process has to close the ends it holds.
  int fds[2] = {-1, -1};
  Channel() { EXPECT_EQ(pipe(fds), 0); }
  ~Channel() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void Send(const std::string& line) {
    std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = write(fds[1], text.data(), text.size());
  }
  // Reads up to the newline; "" at end of stream.
  std::string Receive() {
    // Reading one byte at a time takes nothing past the newline, so two lines sent in quick
    // succession still come out of two calls.
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // A reader gets end of stream only once every copy of the write end is closed, its own included.
  // Close it before waiting in Receive, or the death of the other process leaves the reader
  // hanging.
  void CloseWrite() {
    close(fds[1]);
    fds[1] = -1;
  }
};

int WaitChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and counts as 255, so a crash also fails the
  // callers' comparison with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

class WebSharedPortTest : public WebServerTestBase {
 protected:
  // A second program's data folder with its own start page.
  std::string OtherAppData(const std::string& page) {
    std::string folder = tmp_ / "other-app";
    MakeArchive(tmp_ / "other-site", {{"index.html", page}}, ContentArchivePath(folder));
    return folder;
  }

  static std::string Address(uint16_t port, const std::string& segment, const std::string& rest = "index.html") {
    return "http://localhost:" + std::to_string(port) + "/PAGEHOST/" + segment + "/" + rest;
  }

  // Many fresh connections for each segment; each must be answered by its owner.
  void ExpectEachAnswersItsOwn(uint16_t port, const std::string& segA, const std::string& pageA,
                               const std::string& segB, const std::string& pageB) {
    // One right answer could be luck. If the kernel chose evenly between two listeners, all 16
    // requests for A would reach A directly only once in 65536 runs, so the rounds make hand-overs
    // all but certain.
    for (int i = 0; i < 16; ++i) {
      HttpAnswer a = Fetch(Address(port, segA));
      EXPECT_EQ(a.status, 200) << "A, round " << i;
      EXPECT_EQ(a.body, pageA) << "A, round " << i;
      HttpAnswer b = Fetch(Address(port, segB));
      EXPECT_EQ(b.status, 200) << "B, round " << i;
      EXPECT_EQ(b.body, pageB) << "B, round " << i;
    }
    // 127.0.0.1 as well as ::1.
    EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(port) + "/PAGEHOST/" + segB + "/index.html").body, pageB);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(Fetch(Address(port, "99999999")).status, 404) << "unknown segment, round " << i;
      EXPECT_EQ(Fetch("http://localhost:" + std::to_string(port) + "/index.html").status, 404) << "round " << i;
    }
  }
};

TEST_F(WebSharedPortTest, TwoServersInOneProcess) {
  MakeArchive(tmp_ / "site", {{"index.html", "<p>program A</p>"}}, ArchivePath());
  TDataModule_WebServer a(appData_, TestEnvironment());
  TDataModule_WebServer b(OtherAppData("<p>program B</p>"), TestEnvironment());
  std::string errmsg;
  ASSERT_TRUE(a.StartWebServer(errmsg, 0)) << errmsg;
  // The first server starts with port 0 and gets a free port; the second is then given that same
  // number, so both listen on it.
  ASSERT_TRUE(b.StartWebServer(errmsg, a.Port())) << errmsg;
  ASSERT_NE(a.RunSegment(), b.RunSegment());
  ExpectEachAnswersItsOwn(a.Port(), a.RunSegment(), "<p>program A</p>", b.RunSegment(), "<p>program B</p>");

  // When one program ends, its addresses are 404 and the other one goes on.
  std::string oldB = b.RunSegment();
  b.StopWebServer();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Fetch(Address(a.Port(), oldB)).status, 404) << i;
    EXPECT_EQ(Fetch(a.StartAddress()).body, "<p>program A</p>") << i;
  }
}

TEST_F(WebSharedPortTest, TwoServersInTwoProcesses) {
  MakeArchive(tmp_ / "site", {{"index.html", "<p>program A</p>"}}, ArchivePath());
  std::string otherData = OtherAppData("<p>program B</p>");
  // Both pipes must exist before the fork, so that parent and child inherit the same ones.
  Channel up, down;

  // The child is forked before this process starts any thread.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TDataModule_WebServer b(otherData, TestEnvironment());
    std::string errmsg;
    if (!b.StartWebServer(errmsg, 0)) {
      up.Send("error " + errmsg);
      // Leaving with _exit keeps the child from returning into the test runner, where it would
      // carry on with the remaining tests as a second copy.
      _exit(1);
    }
    up.Send(std::to_string(b.Port()) + " " + b.RunSegment());
    // The child inherited a write end of this pipe too. While it stays open, the Receive below
    // cannot see the parent close its own.
    down.CloseWrite();
    down.Receive();  // until the parent is done
    b.StopWebServer();
    _exit(0);
  }
  up.CloseWrite();
  std::string line = up.Receive();
  // A good line such as "8080 123" gives port 8080 and segment "123". A child that died early
  // gives "", which has no space and stops here; a reported error passes this check and stops at
  // the next.
  ASSERT_NE(line.find(' '), std::string::npos) << line;
  ASSERT_NE(line.substr(0, 5), "error") << line;
  uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(0, line.find(' '))));
  std::string segB = line.substr(line.find(' ') + 1);

  TDataModule_WebServer a(appData_, TestEnvironment());
  std::string errmsg;
  ASSERT_TRUE(a.StartWebServer(errmsg, port)) << errmsg;
  ExpectEachAnswersItsOwn(port, a.RunSegment(), "<p>program A</p>", segB, "<p>program B</p>");

  // No line is ever sent on this pipe: closing it is the signal. The child's Receive returns "",
  // it stops its server and exits with 0.
  down.CloseWrite();
  EXPECT_EQ(WaitChild(pid), 0);
  // The child's segment is gone with it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Fetch(Address(port, segB)).status, 404) << i;
  EXPECT_EQ(Fetch(a.StartAddress()).status, 200);
}

TEST(WebHandover, SegmentNameTakenByALiveServerIsReported) {
  auto answer = [](std::string_view) { return WebResponse{}; };
  HttpServiceConfig config;
  config.port = 0;
  config.segment = "777";
  config.threads = 1;
  HttpService::Failure failure;
  auto first = HttpService::Start(config, answer, &failure);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(failure, HttpService::Failure::kNone);

  // The service now running holds this port, and the segment is still "777", so the second start
  // repeats both. Changing only the segment afterwards shows that the port itself can be shared.
  config.port = (*first)->port();
  auto same = HttpService::Start(config, answer, &failure);
  EXPECT_FALSE(same.ok());
  EXPECT_EQ(failure, HttpService::Failure::kSegmentInUse);

  config.segment = "778";
  auto other = HttpService::Start(config, answer, &failure);
  EXPECT_TRUE(other.ok()) << other.error();
}

// A TCP connection made inside this process: `client` is passed on, `server` talks to it.
struct LoopbackPair {
  int client = -1, server = -1;
  // On failure `server` stays -1, which the caller has to check. There is no destructor: both
  // descriptors belong to the caller.
  LoopbackPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address has port 0, so bind picks a free one and getsockname writes it back into `a` for
    // the connect below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    client = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can do both steps, because the kernel completes the connection from the listen
    // backlog before accept is called.
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) server = accept(listener, nullptr, nullptr);
    close(listener);
  }
};

void DropToNobody() {
  // The group goes first, since a process that has given up root may no longer change it. Setting
  // the real, effective and saved ids together leaves no way back.
  if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(200);
}

// A process passes a connection to the server's hand-over socket: taken from our own
// user, refused from another one.
TEST_F(WebSharedPortTest, ServerTakesHandedOverConnectionsOnlyFromItsOwnUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  MakeArchive(tmp_ / "site", {{"index.html", "<p>program A</p>"}}, ArchivePath());
  struct Row {
    bool otherUser;
    bool answered;
  };
  for (Row row : {Row{false, true}, Row{true, false}}) {
    Channel info, result;
    // The child is forked before the server exists and waits in Receive until the parent sends
    // port and segment.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string line = info.Receive();
      uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(0, line.find(' '))));
      std::string segment = line.substr(line.find(' ') + 1);
      // The user must change before the connect below, because the kernel records a Unix socket
      // peer's credentials at that moment.
      if (row.otherUser) DropToNobody();
      LoopbackPair pair;
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr;
      socklen_t len = AbstractAddress(HandoverSocketName(port, segment), addr);
      // A failed set-up exits without sending a result, so it cannot pass for "dropped".
      if (pair.server < 0 || connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(3);
      // A refusing server may close the hand-over socket before the descriptor is sent.
      SendDescriptor(s, pair.client, 0);
      // The child's own copy must go. Otherwise a refused connection would stay open here and
      // ReadToEnd would wait its full 5 seconds instead of seeing the end.
      close(pair.client);
      std::string request =
          "GET /PAGEHOST/" + segment + "/index.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] ssize_t n = write(pair.server, request.data(), request.size());
      std::string reply = ReadToEnd(pair.server, 5000);
      result.Send(reply.starts_with("HTTP/1.1 200") ? "answered" : "dropped");
      _exit(0);
    }
    TDataModule_WebServer a(appData_, TestEnvironment());
    std::string errmsg;
    ASSERT_TRUE(a.StartWebServer(errmsg, 0)) << errmsg;
    info.Send(std::to_string(a.Port()) + " " + a.RunSegment());
    result.CloseWrite();
    EXPECT_EQ(result.Receive(), row.answered ? "answered" : "dropped") << "other user: " << row.otherUser;
    EXPECT_EQ(WaitChild(pid), 0);
  }
}

// A connection for a segment whose hand-over socket belongs to another user is not passed
// there; it is answered here (404).
TEST_F(WebSharedPortTest, ServerDoesNotHandConnectionsToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  MakeArchive(tmp_ / "site", {{"index.html", "<p>program A</p>"}}, ArchivePath());
  Channel info, result;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    uint16_t port = static_cast<uint16_t>(std::stoi(info.Receive()));
    DropToNobody();
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr;
    socklen_t len = AbstractAddress(HandoverSocketName(port, "4242"), addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s, 4) != 0) _exit(3);
    // Sent only after listen has succeeded, so the parent's request cannot arrive before there is
    // a socket to find.
    result.Send("listening");
    // Whatever connects must not pass a descriptor.
    std::string seen = "nothing";
    // If nobody connects within 8 seconds, `seen` stays "nothing" and the test fails: the server
    // is expected to connect and then send no descriptor.
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 8000) == 1) {
      int c = accept(s, nullptr, nullptr);
      char byte;
      // Control data is read through cmsghdr pointers, hence the alignment. CMSG_SPACE leaves room
      // for the header and one descriptor.
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      iovec iov{&byte, 1};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      pollfd q{c, POLLIN, 0};
      poll(&q, 1, 3000);
      // After the wait of up to 3 seconds this must not block. A closed connection gives 0 and a
      // silent one -1, and both count as "no descriptor".
      ssize_t n = recvmsg(c, &msg, MSG_DONTWAIT);
      seen = n > 0 && CMSG_FIRSTHDR(&msg) != nullptr ? "descriptor" : "no descriptor";
    }
    result.Send(seen);
    _exit(0);
  }
  TDataModule_WebServer a(appData_, TestEnvironment());
  std::string errmsg;
  ASSERT_TRUE(a.StartWebServer(errmsg, 0)) << errmsg;
  info.Send(std::to_string(a.Port()));
  result.CloseWrite();
  ASSERT_EQ(result.Receive(), "listening");
  EXPECT_EQ(Fetch(Address(a.Port(), "4242")).status, 404);
  EXPECT_EQ(result.Receive(), "no descriptor");
  EXPECT_EQ(WaitChild(pid), 0);
}

}  // namespace
}  // namespace vela::test
