// The update component with libcurl against a real HTTP server on the loopback address of a
// private network namespace: a signed build installs, also from beside a control file that
// was redirected to another folder; a download that the server cuts off half-way or that
// stalls, a missing control file and a redirect away from HTTP change nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <microhttpd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

#include "UpdateTestSupport.h"
#include "support/Helpers.h"

namespace vela::test {
namespace {

namespace fs = std::filesystem;

// A fixed port cannot clash with another program, because the server listens inside a network
// namespace of its own.
constexpr uint16_t kPort = 8080;

// Files by path; a path under "/cut/" sends half of its file and then drops the connection.
struct Site {
  // Keys are whole URL paths such as "/app/NewVersion.txt". The map is filled before the server
  // starts and only read afterwards, so the server thread needs no lock. Responses point straight
  // into these strings, so they must stay unchanged until the server has stopped.
  std::map<std::string, std::string> files;
};

// Borrows a body from the Site. Each cut or stalled response has one of its own, which the
// response's free callback deletes.
struct HalfBody {
  const std::string* body;
};

// Sends the first 64 KiB, then nothing more while the connection stays open (a stalled
// network).
ssize_t SendThenStall(void* cls, uint64_t pos, char* buf, size_t max) {
  const auto* half = static_cast<HalfBody*>(cls);
  const size_t stop = std::min<size_t>(65536, half->body->size());
  if (pos >= stop) {
    // This sleep runs on the server's own thread and keeps it from asking again in a tight loop.
    usleep(20000);
    return 0;  // no data now; asked again later
  }
  const size_t n = std::min(max, stop - static_cast<size_t>(pos));
  std::memcpy(buf, half->body->data() + pos, n);
  return static_cast<ssize_t>(n);
}

// The response has announced the full size, so ending with an error at the half makes the client
// see a connection that broke too early. For a body of 10000 bytes the stop is at 5000: after a
// first block of 4096, the next one is cut to 904.
ssize_t SendHalf(void* cls, uint64_t pos, char* buf, size_t max) {
  const auto* half = static_cast<HalfBody*>(cls);
  const size_t stop = half->body->size() / 2;
  if (pos >= stop) return MHD_CONTENT_READER_END_WITH_ERROR;
  const size_t n = std::min(max, stop - static_cast<size_t>(pos));
  std::memcpy(buf, half->body->data() + pos, n);
  return static_cast<ssize_t>(n);
}

// Leaves `response` null whenever nothing matches, so unknown paths and missing files under /cut/
// and /stall/ all end in the same 404.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char*, const char*, const char*,
                  size_t*, void**) {
  const auto* site = static_cast<Site*>(cls);
  std::string path(url);
  MHD_Response* response = nullptr;
  unsigned status = MHD_HTTP_OK;
  if (path == "/redirect/NewVersion.txt" || path == "/moved/NewVersion.txt") {
    response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    // The folder moved: its control file is now under /app/, and /moved/ holds nothing else.
    MHD_add_response_header(response, "Location",
                            path == "/moved/NewVersion.txt" ? "/app/NewVersion.txt" : "file:///etc/hostname");
    status = MHD_HTTP_FOUND;
  } else if (path.starts_with("/cut/") || path.starts_with("/stall/")) {
    const bool cut = path.starts_with("/cut/");
    // Maps the path back to the real file: in "/cut/NewVersion.txt" the second slash is at 4, so
    // the rest from 5 on gives "/app/NewVersion.txt".
    auto it = site->files.find("/app/" + path.substr(path.find('/', 1) + 1));
    // Only the program file is disturbed. The control file arrives whole, so the update is offered
    // and the failure falls into the download.
    if (it != site->files.end() && path.find("/Demo-") != std::string::npos) {
      response = MHD_create_response_from_callback(it->second.size(), 4096, cut ? &SendHalf : &SendThenStall,
                                                   new HalfBody{&it->second},
                                                   [](void* p) { delete static_cast<HalfBody*>(p); });
    } else if (it != site->files.end()) {
      response = MHD_create_response_from_buffer(it->second.size(), const_cast<char*>(it->second.data()),
                                                 MHD_RESPMEM_PERSISTENT);
    }
  } else if (auto it = site->files.find(path); it != site->files.end()) {
    response = MHD_create_response_from_buffer(it->second.size(), const_cast<char*>(it->second.data()),
                                               MHD_RESPMEM_PERSISTENT);
  }
  if (!response) {
    static const char kNotFound[] = "not found";
    response =
        MHD_create_response_from_buffer(sizeof kNotFound - 1, const_cast<char*>(kNotFound), MHD_RESPMEM_PERSISTENT);
    status = MHD_HTTP_NOT_FOUND;
  }
  MHD_Result r = MHD_queue_response(connection, status, response);
  // Queueing took a reference of its own, so this gives up only ours and the response lives on
  // until it is sent.
  MHD_destroy_response(response);
  return r;
}

TEST(UpdateOverHttp, RealServerInPrivateNetwork) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  TempDir dir;
  KeyPair author = MakeKeyPair(dir.path(), "author");
  const std::string program = dir / "install/Demo";
  fs::create_directories(dir / "install");
  fs::create_directories(dir / "build");
  MakeProgram(program, "1.0.0.0", author.publicKey(), 1000, 1);
  // With 300000 bytes of filler the new build is well above the 64 KiB at which the stalled
  // transfer stops.
  MakeProgram(dir / "build/Demo", "1.1.0.0", author.publicKey(), 300000, 2);
  Publish(dir / "build/Demo", author, dir / "web", "New things");
  const std::vector<uint8_t> original = ReadFileBytes(program);
  const std::string reportFile = dir / "report";

  // Only the child enters the new namespace, so the test process keeps its network. The child
  // hands its results over in a file and leaves through _exit, which skips the destructors of
  // objects such as `dir` that the parent still uses.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Code 77 makes the parent skip the test; the other non-zero codes make it fail.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (Shell("ip link set lo up") != 0) _exit(78);
    Site site;
    for (const auto& entry : fs::directory_iterator(dir / "web")) {
      std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
      site.files["/app/" + entry.path().filename().string()] = std::string(bytes.begin(), bytes.end());
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The server runs on its own thread, so the blocking transfers below can be made from this
    // one.
    MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD, kPort, nullptr, nullptr, &Answer, &site,
                                          MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_END);
    if (!daemon) _exit(79);

    std::string report;
    const std::string base = "http://127.0.0.1:" + std::to_string(kPort);
    std::shared_ptr<update::IUpdateTransport> curl = update::MakeCurlTransport();
    // The same with a short stall time, so that a stall ends the transfer within the test.
    std::shared_ptr<update::IUpdateTransport> impatient = update::MakeCurlTransport(std::chrono::seconds(1));
    // `closeAfter`: the program closes this long into the download.
    const auto attempt = [&](const std::string& folder, std::chrono::milliseconds closeAfter = {},
                             std::shared_ptr<update::IUpdateTransport> transport = nullptr) {
      std::vector<std::string> lines;
      std::string restarted;
      auto updater = MakeUpdater(program, transport ? transport : curl, lines);
      updater->SetURL(update::ControlFileAddress(base + folder));
      updater->OnRestartProgram = [&](const std::string& path) { restarted = path; };
      std::string out = folder + ": ";
      if (!updater->NewVersionAvailable()) {
        out += "not offered";
      } else {
        uint64_t last = 0;
        const auto start = std::chrono::steady_clock::now();
        // Returning false cancels the download. A `closeAfter` of zero means never, and `last`
        // ends up as the byte count of the final progress call.
        Status s = updater->DoUpdate([&](uint64_t done, uint64_t) {
          last = done;
          return closeAfter.count() == 0 || std::chrono::steady_clock::now() - start < closeAfter;
        });
        out += s ? "installed, " + std::to_string(last) + " bytes" : "failed";
        if (!restarted.empty()) out += ", restarts";
      }
      // The version is read from the file on disk after the attempt, so the report shows what is
      // installed and not what the updater claims.
      out += ", version " + GetFileVersionText(program) + ", lines " + std::to_string(lines.size());
      // The reason of a failed download, without the details that vary with libcurl.
      for (const std::string& line : lines) {
        // The order matters: a line that names both the stall and a failed download is counted as
        // a stall.
        if (line.find("no data arrived for 1 s") != std::string::npos)
          out += " (stalled)";
        else if (line.find("download failed") != std::string::npos)
          out += " (download failed)";
        else if (line.find("cancelled") != std::string::npos)
          out += " (cancelled)";
        else
          out += " (" + line + ")";
      }
      out += "\n";
      return out;
    };
    report += attempt("/missing");
    report += attempt("/redirect");
    report += attempt("/cut");
    report += attempt("/stall", std::chrono::milliseconds(1500));
    report += attempt("/stall", {}, impatient);
    report += ReadFileBytes(program) == original ? "old program intact\n" : "old program changed\n";
    // Only the control file is redirected, and /moved/ has no program file. The install can
    // succeed only if the file is looked for beside the address the redirect led to.
    report += attempt("/moved");
    report += attempt("/app");

    std::string control;
    // The control file is longer than the 10 bytes allowed, so a successful status would mean that
    // the limit was ignored.
    Status tooLarge = curl->Get(base + "/app/NewVersion.txt", 10,
                                [&](const uint8_t* d, size_t n) {
                                  control.append(reinterpret_cast<const char*>(d), n);
                                  return true;
                                },
                                {});
    report += std::string("limit: ") + (tooLarge ? "ignored" : "kept") + "\n";
    MHD_stop_daemon(daemon);
    WriteFileText(reportFile, report);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal has to be
  // caught first.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespaces here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::vector<uint8_t> report = ReadFileBytes(reportFile);
  // The last progress value must equal the size of the whole build, which varies with /bin/true
  // and so cannot be written as a constant.
  const std::string size = std::to_string(fs::file_size(dir / "build/Demo"));
  EXPECT_EQ(std::string(report.begin(), report.end()),
            "/missing: not offered, version 1.0.0.0, lines 0\n"
            "/redirect: not offered, version 1.0.0.0, lines 0\n"
            "/cut: failed, version 1.0.0.0, lines 1 (download failed)\n"
            "/stall: failed, version 1.0.0.0, lines 1 (cancelled)\n"
            "/stall: failed, version 1.0.0.0, lines 1 (stalled)\n"
            "old program intact\n"
            "/moved: installed, " +
                size +
                " bytes, restarts, version 1.1.0.0, lines 0\n"
                "/app: not offered, version 1.1.0.0, lines 0\n"
                "limit: kept\n");
  EXPECT_EQ(ReadFileBytes(program), ReadFileBytes(dir / "build/Demo"));
}

}  // namespace
}  // namespace vela::test
