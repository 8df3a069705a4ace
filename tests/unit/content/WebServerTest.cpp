// The local web server answering real HTTP requests (curl) from a real encrypted archive.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "WebTestSupport.h"
#include "support/CodePage.h"
#include "support/Log.h"

namespace vela::test {
namespace {

// Runs the real web server on a loopback port and compares what curl, or a raw socket, gets back
// with the files packed into a test archive. SiteFiles feeds both sides: SetUp packs it into the
// archive, and the tests take the expected bodies from it. StartServer asks for port 0, and Url
// builds addresses from the port and segment of that start, so an address holds only until the
// next one. Servers given log_ write their archive errors there, and several tests also require it
// to stay empty.
std::string AllByteValues() {
  std::string bytes;
  // Three rounds of 0 to 255 make 768 bytes, with NUL, CR and LF among them, so cutting at a NUL
  // or converting line ends would change the body.
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

const std::map<std::string, std::string>& SiteFiles() {
  // A static local, so the references that tests take into the map stay valid. Keys are entry
  // names in UTF-8; request paths have to be percent-encoded. big.js has 3 MiB and 17 bytes,
  // 3145745 in all, which leaves a short last block after three full ones of 1 MiB.
  static const std::map<std::string, std::string> files = {
      {"index.html", "<!doctype html>\r\n<title>Start</title><p>Hello \xE4\xB8\xAD\xE6\x96\x87</p>\n"},
      {"css/site.css", "body { color: #333; }\n"},
      {"img/logo.png", AllByteValues()},
      {"\xE5\x9B\xBE\xE7\x89\x87/\xE8\xAF\xB4\xE6\x98\x8E.txt", "a file with a Chinese name\n"},
      {"docs.old/readme", "readme without extension\n"},
      {"b.tar.gz", "not really gzip\n"},
      {"favicon.ico", "icon bytes\n"},
      {"app.wasm", "wasm bytes\n"},
      {"empty.txt", ""},
      {"big.js", std::string(3 * 1024 * 1024 + 17, 'x')},
  };
  return files;
}

// Sends a request in pieces with pauses between them and returns the whole answer.
std::string SendInPieces(uint16_t port, const std::vector<std::string>& pieces) {
  int fd = Connect(port);
  if (fd < 0) return "no connection";
  for (const std::string& piece : pieces) {
    [[maybe_unused]] ssize_t n = write(fd, piece.data(), piece.size());
    // The pause lets the server read this piece before the next is sent; without it the kernel
    // could join the pieces into one read.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // The request has to ask for "Connection: close", or the server keeps the connection open and
  // the answer has no end to read to.
  std::string answer = ReadToEnd(fd);
  close(fd);
  return answer;
}

class WebServerTest : public WebServerTestBase {
 protected:
  void SetUp() override {
    WebServerTestBase::SetUp();
    MakeArchive(tmp_ / "site", SiteFiles(), ArchivePath());
  }

  // Starts a server on a free port; fails the test when it cannot.
  std::unique_ptr<TDataModule_WebServer> StartServer(WebServerEnvironment env) {
    auto server = std::make_unique<TDataModule_WebServer>(appData_, std::move(env));
    std::string errmsg;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return. A server that did not start is therefore handed back as well.
    EXPECT_TRUE(server->StartWebServer(errmsg, 0)) << errmsg;
    return server;
  }

  // `rest` is pasted in as it is, so it must be percent-encoded already; an empty one gives the
  // base URL itself.
  std::string Url(const TDataModule_WebServer& server, const std::string& rest) {
    return "http://localhost:" + std::to_string(server.Port()) + "/PAGEHOST/" + server.RunSegment() + "/" + rest;
  }

  // A member of the fixture, so it outlives the servers that tests hold as locals and that write
  // to it.
  LogCapture log_;
};

TEST_F(WebServerTest, StartAddressAnswersTheStartPageByteForByte) {
  auto server = StartServer(TestEnvironment(&log_));
  EXPECT_EQ(server->StartAddress(), Url(*server, "index.html"));
  HttpAnswer a = Fetch(server->StartAddress());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.contentType, "text/html");
  EXPECT_EQ(a.body, SiteFiles().at("index.html"));
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(WebServerTest, EntriesAreServedWithTheTypeOfTheRequestPath) {
  auto server = StartServer(TestEnvironment(&log_));
  struct Row {
    std::string path;
    std::string entry;
    std::string type;
  };
  const Row rows[] = {
      {"IMG/Logo.PNG", "img/logo.png", "image/png"},  // lookup ignores ASCII case
      {"css/site.css", "css/site.css", "text/css"},
      {"%E5%9B%BE%E7%89%87/%E8%AF%B4%E6%98%8E.txt", "\xE5\x9B\xBE\xE7\x89\x87/\xE8\xAF\xB4\xE6\x98\x8E.txt",
       "text/plain"},
      {"docs.old/readme", "docs.old/readme", "application/octet-stream"},
      {"b.tar.gz", "b.tar.gz", "application/gzip"},
      {"favicon.ico", "favicon.ico", "application/octet-stream"},
      {"app.wasm", "app.wasm", "application/octet-stream"},
      {"empty.txt", "empty.txt", "text/plain"},
      {"big.js?v=3", "big.js", "application/javascript"},  // larger than one 1 MiB block; query ignored
  };
  for (const Row& row : rows) {
    HttpAnswer a = Fetch(Url(*server, row.path));
    EXPECT_EQ(a.status, 200) << row.path;
    EXPECT_EQ(a.contentType, row.type) << row.path;
    // Compared inside EXPECT_TRUE, so that a mismatch prints the size and not 3 MiB of text.
    EXPECT_TRUE(a.body == SiteFiles().at(row.entry)) << row.path << ": " << a.body.size() << " bytes";
  }
  EXPECT_TRUE(log_.Lines().empty());
}

// Inside the base URL a missing entry is no 404: "missing.css" gives 200, text/css, an empty body
// and one log line.
TEST_F(WebServerTest, UnreadableEntriesAnswerEmptyWithTheirTypeAndALogLine) {
  auto server = StartServer(TestEnvironment(&log_));
  struct Row {
    std::string path;
    std::string type;
  };
  const Row rows[] = {
      {"", "application/octet-stream"},  // the base URL itself: empty entry name, no default document
      {"css/", "application/octet-stream"},
      {"missing.css", "text/css"},
      {"IMG/logo.png.bak", "application/octet-stream"},
  };
  for (const Row& row : rows) {
    size_t before = log_.Lines().size();
    HttpAnswer a = Fetch(Url(*server, row.path));
    EXPECT_EQ(a.status, 200) << row.path;
    EXPECT_EQ(a.contentType, row.type) << row.path;
    EXPECT_EQ(a.body, "") << row.path;
    auto lines = log_.Lines();
    // ASSERT, because lines.back() below needs at least one line. Counting from `before` ties
    // exactly one line to each request.
    ASSERT_EQ(lines.size(), before + 1) << row.path;
    EXPECT_EQ(lines.back(), std::string(kArchiveErrorLogPrefix) + "The specified file was not found") << row.path;
  }
}

TEST_F(WebServerTest, WrongArchivePasswordIsLoggedAndAnsweredEmpty) {
  // Replaces the archive that SetUp built at the same path. The entry name exists in it, so the
  // failure is the password's and not a missing file's.
  MakeArchive(tmp_ / "site2", {{"index.html", "<p>other password</p>"}}, ArchivePath(), "WrongPassword1");
  auto server = StartServer(TestEnvironment(&log_));
  HttpAnswer a = Fetch(server->StartAddress());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.contentType, "text/html");
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{std::string(kArchiveErrorLogPrefix) + "Wrong password or corrupted file"});
}

TEST_F(WebServerTest, EveryMethodIsAnsweredAlike) {
  auto server = StartServer(TestEnvironment(&log_));
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    HttpAnswer a = Fetch(Url(*server, "css/site.css"), method);
    EXPECT_EQ(a.status, 200) << method;
    EXPECT_EQ(a.contentType, "text/css") << method;
    EXPECT_EQ(a.body, SiteFiles().at("css/site.css")) << method;
  }
  // A request body is read and ignored.
  std::string out =
      ShellOutput("curl -sS --max-time 20 --data-binary 'x=1&y=2' " + ShellQuote(Url(*server, "css/site.css")));
  EXPECT_EQ(out, SiteFiles().at("css/site.css"));
}

TEST_F(WebServerTest, MissingArchiveAnswersTheErrorPage) {
  // The page is sent in the ANSI code page and not in UTF-8, so the expected text is converted the
  // same way.
  const std::string ansiPage = Utf8ToAnsi(kMissingArchivePage);
  std::filesystem::remove(ArchivePath());
  auto server = StartServer(TestEnvironment(&log_));
  for (const char* path : {"index.html", "img/logo.png", ""}) {
    HttpAnswer a = Fetch(Url(*server, path));
    EXPECT_EQ(a.status, 200) << path;
    // Here the type does not follow the path: "img/logo.png" also gets text/html, since the answer
    // is the page.
    EXPECT_EQ(a.contentType, "text/html") << path;
    EXPECT_EQ(a.body, ansiPage) << path;
  }
  // A folder in the archive's place is no archive file either.
  std::filesystem::create_directories(ArchivePath());
  EXPECT_EQ(Fetch(server->StartAddress()).body, ansiPage);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(WebServerTest, ArchiveDeletedWhileRunningAnswersTheErrorPage) {
  auto server = StartServer(TestEnvironment(&log_));
  // This first answer proves the archive was read once, so the error page below shows that the
  // server does not answer from an earlier copy.
  ASSERT_EQ(Fetch(server->StartAddress()).body, SiteFiles().at("index.html"));
  std::filesystem::remove(ArchivePath());
  HttpAnswer a = Fetch(server->StartAddress());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.contentType, "text/html");
  EXPECT_EQ(a.body, Utf8ToAnsi(kMissingArchivePage));
  // Put back, it is read again on the next request.
  MakeArchive(tmp_ / "site", SiteFiles(), ArchivePath());
  EXPECT_EQ(Fetch(server->StartAddress()).body, SiteFiles().at("index.html"));
}

TEST_F(WebServerTest, FileThatIsNotAnArchiveAnswers400WithAnEmptyBody) {
  for (const std::string& content : {std::string("this is not a zip file"), std::string()}) {
    WriteFileText(ArchivePath(), content);
    auto server = StartServer(TestEnvironment(&log_));
    HttpAnswer a = Fetch(server->StartAddress());
    EXPECT_EQ(a.status, 400) << content.size();
    EXPECT_EQ(a.body, "") << content.size();
  }
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(WebServerTest, ArchiveThatCannotBeOpenedAnswers500WithTheErrorClassAndText) {
  std::filesystem::remove(ArchivePath());
  // A FIFO exists and is no folder, yet opening it to read could block until a writer came, so it
  // has to be turned down by its kind. Taking away read permission would not do instead, as root
  // may read the file anyway.
  ASSERT_EQ(mkfifo(ArchivePath().c_str(), 0600), 0);
  auto server = StartServer(TestEnvironment(&log_));
  HttpAnswer a = Fetch(server->StartAddress());
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.contentType, "text/plain");
  EXPECT_EQ(a.body,
            "Exception Class: EFOpenError \r\nMessage: Cannot open file \"" + ArchivePath() + "\". Not a regular file");
}

TEST_F(WebServerTest, PathsOutsideTheBaseUrlAre404) {
  auto server = StartServer(TestEnvironment(&log_));
  std::string root = "http://127.0.0.1:" + std::to_string(server->Port());
  // None of these may reach the archive, hence the empty log below. The segment with "0" added
  // guards against matching by prefix, and "/pagehost/" against ignoring case.
  const std::string paths[] = {
      "/",
      "/index.html",
      "/PAGEHOST/",
      "/PAGEHOST/" + server->RunSegment(),  // no "/" after the segment
      "/PAGEHOST/" + server->RunSegment() + "0/index.html",
      "/PAGEHOST/123/index.html",  // a segment nobody serves
      "/pagehost/" + server->RunSegment() + "/index.html",
      "/PAGEHOST/abc/index.html",
  };
  for (const std::string& path : paths) {
    HttpAnswer a = Fetch(root + path);
    EXPECT_EQ(a.status, 404) << path;
  }
  EXPECT_EQ(Fetch(root + "/PAGEHOST/" + server->RunSegment() + "/index.html").status, 200);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(WebServerTest, KeptAliveConnectionServesLaterRequests) {
  auto server = StartServer(TestEnvironment(&log_));
  // One curl run takes all three addresses and can reuse its connection; each needs an -o of its
  // own. num_connects counts the new connections made for a transfer, so 1, 0, 0 means the first
  // connection served them all.
  std::string out = ShellOutput(
      "curl -sS --max-time 20 -o /dev/null -o /dev/null -o /dev/null -w '%{http_code} %{num_connects}\\n' " +
      ShellQuote(Url(*server, "index.html")) + " " + ShellQuote(Url(*server, "css/site.css")) + " " +
      ShellQuote(Url(*server, "IMG/logo.png")));
  EXPECT_EQ(out, "200 1\n200 0\n200 0\n");
}

TEST_F(WebServerTest, RequestLineArrivingInPiecesIsServed) {
  auto server = StartServer(TestEnvironment(&log_));
  const std::string seg = server->RunSegment();
  const std::string tail = " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  // The cuts fall inside "/PAGEHOST", inside the segment, before the version and after an empty
  // line, so routing has to wait until the line is complete.
  const std::vector<std::vector<std::string>> cases = {
      {"GET /PAGEHO", "ST/" + seg + "/css/site.css" + tail},
      {"G", "ET /PAGEHOST/" + seg.substr(0, 4), seg.substr(4) + "/css/site.css", tail},
      {"\r\n", "GET /PAGEHOST/" + seg + "/css/site.css" + tail},
  };
  for (const auto& pieces : cases) {
    std::string answer = SendInPieces(server->Port(), pieces);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << pieces[0] << " | " << answer.substr(0, 60);
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + SiteFiles().at("css/site.css"))) << pieces[0];
  }
}

TEST_F(WebServerTest, ConnectionWithoutARequestIsClosed) {
  WebServerEnvironment env = TestEnvironment(&log_);
  env.service.requestLineTimeoutSeconds = 1;
  auto server = StartServer(env);
  int fd = Connect(server->Port());
  ASSERT_GE(fd, 0);
  // The server gives up on it and closes it: the read sees the end, not the poll's limit.
  pollfd p{fd, POLLIN, 0};
  // The socket becomes readable at the close. The limit of 30 seconds is far above the timeout of
  // 1 second, so a slow machine does not fail the test.
  ASSERT_EQ(poll(&p, 1, 30000), 1);
  char c;
  // 0 is an orderly end and -1 an error such as a reset; a positive count would be an answer to a
  // request never sent.
  EXPECT_LE(read(fd, &c, 1), 0);
  close(fd);
  // Others are served as before.
  EXPECT_EQ(Fetch(server->StartAddress()).status, 200);
}

// A request line longer than the server takes is answered 414 at once, never held and
// never routed.
TEST_F(WebServerTest, OverlongRequestTargetIsAnsweredNotHeld) {
  auto server = StartServer(TestEnvironment(&log_));
  struct Row {
    std::string segment;
    std::string status;
  };
  // 4242 is nobody's segment and would otherwise give 404; 414 for both shows that the length is
  // judged before the route.
  for (const Row& row : {Row{server->RunSegment(), "414"}, Row{"4242", "414"}}) {
    // The 9000 letters must stay above kMaxRequestLineBytes; raising that limit beyond them needs
    // a longer target here.
    std::string request = "GET /PAGEHOST/" + row.segment + "/" + std::string(9000, 'a') +
                          " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    std::string answer = SendInPieces(server->Port(), {request});
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + row.status)) << row.segment << ": " << answer.substr(0, 60);
  }
  EXPECT_TRUE(log_.Lines().empty());
  EXPECT_EQ(Fetch(server->StartAddress()).status, 200);
}

size_t OpenDescriptors() {
  size_t n = 0;
  // The iterator holds a descriptor of its own while it counts, so the result includes it each
  // time; only the difference between two calls means anything.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(WebServerTest, StartsAndStopsLeaveNoDescriptorsOpen) {
  TDataModule_WebServer other(appData_, TestEnvironment(&log_));
  std::string errmsg;
  ASSERT_TRUE(other.StartWebServer(errmsg, 0)) << errmsg;
  // Taken with `other` already running, so its sockets are in the count. Both servers live in this
  // process and share its descriptors.
  size_t before = OpenDescriptors();
  {
    TDataModule_WebServer server(appData_, TestEnvironment(&log_));
    for (int round = 0; round < 3; ++round) {
      // Both servers listen on one port, and the kernel picks which of them gets a connection. A
      // request may thus land at the one that does not own its segment and has to be passed on;
      // the four rounds below make that likely.
      ASSERT_TRUE(server.StartWebServer(errmsg, other.Port())) << errmsg;
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Fetch(server.StartAddress()).status, 200);
        EXPECT_EQ(Fetch(other.StartAddress()).status, 200);
      }
      int idle = Connect(server.Port());  // left waiting for its request line at the stop
      server.StopWebServer();
      close(idle);
    }
  }
  // The idle connection may have gone to the other server, which lets go of it when it
  // sees the client close; give it a moment.
  for (int i = 0; i < 100 && OpenDescriptors() != before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(WebServerTest, ListensOnTheLoopbackAddressesOnly) {
  auto server = StartServer(TestEnvironment(&log_));
  std::string out = ShellOutput("ss -Hltn 'sport = :" + std::to_string(server->Port()) + "' | awk '{print $4}' | sort");
  EXPECT_TRUE(out ==
                  "127.0.0.1:" + std::to_string(server->Port()) + "\n[::1]:" + std::to_string(server->Port()) + "\n" ||
              out == "127.0.0.1:" + std::to_string(server->Port()) + "\n")
      << out;
}

TEST_F(WebServerTest, RunSegmentIsTheStartTimeAndARandomNumber) {
  WebServerEnvironment env = TestEnvironment(&log_);
  env.clock = [] { return LocalTime{2025, 11, 30, 14, 30, 52, 77}; };
  auto server = StartServer(env);
  const std::string& segment = server->RunSegment();
  ASSERT_GE(segment.size(), 18u);
  ASSERT_LE(segment.size(), 19u);
  EXPECT_EQ(segment.substr(0, 17), "20251130143052077");
  std::string number = segment.substr(17);
  EXPECT_TRUE(number == "0" || number[0] != '0') << number;
  EXPECT_LE(std::stoi(number), 99);
  // BaseUrl has "+" for the host, as in Windows URL prefixes, so it is no address to fetch;
  // StartAddress is.
  EXPECT_EQ(server->BaseUrl(), "http://+:" + std::to_string(server->Port()) + "/PAGEHOST/" + segment + "/");
}

// With the clock and the number given, the segment is known in advance; a second server
// on the same port whose number is taken by the first draws again.
TEST_F(WebServerTest, RunSegmentComesFromTheGivenClockAndNumber) {
  WebServerEnvironment env = TestEnvironment(&log_);
  env.clock = [] { return LocalTime{2026, 2, 3, 4, 5, 6, 7}; };
  // Shared, because each server gets a copy of env and both must draw from one list. The first
  // takes 42; the second draws 42 twice, finds it taken, and gets 5.
  auto draws = std::make_shared<std::vector<int>>(std::vector<int>{42, 42, 42, 5});
  env.random = [draws] {
    // front() of an empty vector is undefined, so the list must hold as many numbers as the two
    // starts draw.
    int n = draws->front();
    draws->erase(draws->begin());
    return n;
  };
  auto first = StartServer(env);
  EXPECT_EQ(first->RunSegment(), "2026020304050600742");
  TDataModule_WebServer second(appData_, env);
  std::string errmsg;
  ASSERT_TRUE(second.StartWebServer(errmsg, first->Port())) << errmsg;
  EXPECT_EQ(second.RunSegment(), "202602030405060075");
  EXPECT_TRUE(draws->empty());
  EXPECT_EQ(Fetch(second.StartAddress()).status, 200);
  EXPECT_EQ(Fetch(first->StartAddress()).status, 200);
}

TEST_F(WebServerTest, RestartServesUnderANewSegmentOnly) {
  WebServerEnvironment env = TestEnvironment(&log_);
  auto tick = std::make_shared<int>(0);
  // Each reading is a millisecond later, so the two starts get different segments even if the same
  // random number is drawn.
  env.clock = [tick] { return LocalTime{2026, 1, 2, 3, 4, 5, (*tick)++}; };
  auto server = StartServer(env);
  std::string oldAddress = server->StartAddress();
  std::string errmsg;
  ASSERT_TRUE(server->StartWebServer(errmsg, server->Port())) << errmsg;
  EXPECT_NE(server->StartAddress(), oldAddress);
  EXPECT_EQ(Fetch(server->StartAddress()).status, 200);
  EXPECT_EQ(Fetch(oldAddress).status, 404);
  server->StopWebServer();
  EXPECT_FALSE(server->Active());
  // StartAddress can still be asked after the stop, but nothing may answer there.
  EXPECT_NE(Fetch(server->StartAddress()).status, 200);
}

TEST_F(WebServerTest, StartFailsWithThePlatformTextWhenThePortIsTaken) {
  // A socket of another kind (no SO_REUSEPORT) holds the port.
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t len = sizeof a;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);

  TDataModule_WebServer server(appData_, TestEnvironment(&log_));
  std::string errmsg;
  EXPECT_FALSE(server.StartWebServer(errmsg, port));
  // RunSegment() holds the segment of the failed attempt too, and the end of the text is the
  // platform's own wording for EADDRINUSE.
  EXPECT_EQ(errmsg, "Could not add the following Url to the server: http://+:" + std::to_string(port) + "/PAGEHOST/" +
                        server.RunSegment() + "/ (127.0.0.1:" + std::to_string(port) + ": Address already in use)");
  EXPECT_EQ(server.LastStartFailure(), HttpService::Failure::kPortHeld);
  EXPECT_FALSE(server.Active());
  close(blocker);
}

// The real log: the archive error line lands in the program's log file beside the executable.
TEST_F(WebServerTest, ArchiveErrorsGoToTheProgramLog) {
  auto server = StartServer(TestEnvironment());
  std::string logFolder = CurrentProgram().folder + "log";
  std::string line = std::string(kArchiveErrorLogPrefix) + "The specified file was not found";
  // grep counts per file and awk adds the counts up. "s+0" prints 0 when there is no log folder
  // yet, which keeps stoi from throwing on an empty string.
  auto countLines = [&] {
    return std::stoi(ShellOutput("grep -rhacF -- " + ShellQuote(line) + " " + ShellQuote(logFolder) +
                                 " 2>/dev/null | awk '{s+=$1} END {print s+0}'"));
  };
  int before = countLines();
  HttpAnswer a = Fetch(Url(*server, "no-such-entry.css"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.contentType, "text/css");
  EXPECT_EQ(a.body, "");
  // Greater and not exactly one more, since the log folder belongs to the program and other runs
  // may write to it meanwhile.
  EXPECT_GT(countLines(), before) << "no new line in " << logFolder;
}

}  // namespace
}  // namespace vela::test
