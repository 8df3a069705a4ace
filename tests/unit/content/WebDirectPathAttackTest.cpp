// Attacks on the direct path by another local user (run as root; the attacker is a Python
// process dropped to user 65534 with setpriv): the owner's browser must still get its page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "WebTestSupport.h"
#include "content/Handover.h"

namespace vela::test {
namespace {

using Clock = std::chrono::steady_clock;

// Passes a TCP socket with a 30 s SO_LINGER and data queued to a peer that never reads to
// the server's hand-over socket (again until three such messages went out: a server that
// shuts the connection first makes the send fail), then holds everything open.
constexpr char kLingerAttack[] = R"PY(
import socket, struct, sys, time
port, segment = int(sys.argv[1]), sys.argv[2]
name = b'\0vela-run/http/%d/%s' % (port, segment.encode())
sink = socket.socket()
sink.bind(('127.0.0.1', 0))
sink.listen(64)
held = []
sent = 0
for attempt in range(200):
    if sent == 3:
        break
    t = socket.socket()
    t.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    t.connect(sink.getsockname())
    peer, _ = sink.accept()
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    t.setblocking(False)
    try:
        while True:
            t.send(b'x' * 65536)
    except BlockingIOError:
        pass
    t.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 30))
    u = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    u.connect(name)
    try:
        u.sendmsg([b'C'], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack('i', t.fileno()))])
        sent += 1
    except OSError:
        t.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    t.close()
    held += [peer, u]
print('sent %d' % sent, flush=True)
time.sleep(60)
)PY";

// Opens `count` connections to the server, each sending a request line for the owner's
// page and one header but never the end of its header, and keeping its connection; reports
// when all are open, then (on a line from the test) how many were answered 403 with
// "Connection: close" and closed within 5 s.
constexpr char kFlood[] = R"PY(
import socket, sys, time, selectors
port, segment, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
request = ('GET /PAGEHOST/%s/index.html HTTP/1.1\r\nHost: localhost\r\n' % segment).encode()
socks = []
for i in range(count):
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall(request)
    socks.append(s)
print('open', flush=True)
sys.stdin.readline()
sel = selectors.DefaultSelector()
data = {}
for s in socks:
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
    data[s] = b''
answered = 0
end = time.monotonic() + 5
while data and time.monotonic() < end:
    for key, _ in sel.select(timeout=max(0, end - time.monotonic())):
        s = key.fileobj
        try:
            chunk = s.recv(4096)
        except OSError:
            chunk = b''
        if chunk:
            data[s] += chunk
            continue
        head = data.pop(s).split(b'\r\n\r\n')[0]
        sel.unregister(s)
        if head.startswith(b'HTTP/1.1 403') and b'\r\nConnection: close' in head:
            answered += 1
print(answered, flush=True)
)PY";

// A Python process (the system's own interpreter) run as user 65534, its standard input and output joined to the test.
class Attacker {
 public:
  Attacker(const std::string& script, const std::vector<std::string>& args) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      std::vector<const char*> argv = {"setpriv",        "--reuid",          "65534", "--regid",     "65534",
                                       "--clear-groups", "/usr/bin/python3", "-c",    script.c_str()};
      for (const std::string& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      execvp("setpriv", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild_ = fdopen(in[1], "w");
    fromChild_ = fdopen(out[0], "r");
  }
  ~Attacker() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (toChild_) fclose(toChild_);
    if (fromChild_) fclose(fromChild_);
  }
  std::string ReadLine() {
    char line[256] = {};
    if (!fgets(line, sizeof line, fromChild_)) return "";
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void WriteLine(const std::string& text) {
    fputs((text + "\n").c_str(), toChild_);
    fflush(toChild_);
  }

 private:
  pid_t pid_ = -1;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
};

class WebDirectPathAttack : public WebServerTestBase {
 protected:
  void SetUp() override {
    WebServerTestBase::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/python3";
    MakeArchive(tmp_ / "site", {{"index.html", "<p>owner</p>"}}, ArchivePath());
  }
  std::string OwnPage(const TDataModule_WebServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + "/PAGEHOST/" + server.RunSegment() + "/index.html";
  }
};

// The lingering close of a descriptor another user passed must not hold the accept thread:
// the owner's request is answered at once, not after the 30 s linger.
TEST_F(WebDirectPathAttack, LingeringDescriptorOnTheHandoverSocketBlocksNothing) {
  TDataModule_WebServer server(appData_, TestEnvironment());
  std::string errmsg;
  ASSERT_TRUE(server.StartWebServer(errmsg, 0)) << errmsg;
  Attacker attacker(kLingerAttack, {std::to_string(server.Port()), server.RunSegment()});
  ASSERT_EQ(attacker.ReadLine(), "sent 3");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto start = Clock::now();
    HttpAnswer answer = Fetch(OwnPage(server));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "<p>owner</p>");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
}

// Hundreds of another user's connections, each with a complete request and kept open, are
// answered 403 and closed by the accept thread; none takes a worker's place, and the owner's
// request is served meanwhile.
TEST_F(WebDirectPathAttack, ForbiddenClientsAreAnsweredAndClosedAndTheOwnerIsServed) {
  TDataModule_WebServer server(appData_, TestEnvironment());
  std::string errmsg;
  ASSERT_TRUE(server.StartWebServer(errmsg, 0)) << errmsg;
  constexpr int kCount = 600;
  Attacker attacker(kFlood, {std::to_string(server.Port()), server.RunSegment(), std::to_string(kCount)});
  ASSERT_EQ(attacker.ReadLine(), "open");
  HttpAnswer answer = Fetch(OwnPage(server));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<p>owner</p>");
  attacker.WriteLine("count");
  EXPECT_EQ(attacker.ReadLine(), std::to_string(kCount));
}

// A Unix socket that never takes descriptors refuses them where the kernel can: the sender
// gets an error and nothing travels.
TEST(WebHandoverDescriptors, SocketThatOnlySendsRefusesDescriptors) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  if (!RefuseDescriptors(pair[1])) {
    close(pair[0]);
    close(pair[1]);
    GTEST_SKIP() << "this kernel has no SO_PASSRIGHTS";
  }
  EXPECT_FALSE(SendDescriptor(pair[0], pair[0], MSG_DONTWAIT));
  EXPECT_EQ(errno, EPERM);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace vela::test
