// Time to the first byte of a range answer of the local web server, over HTTP on loopback:
// a 500 MiB stored entry (random bytes named as a video) and a 200 MiB deflated one
// (script-like text) in an archive of our packer, ranges starting at 10 %, 50 % and 90 %.
//
//   http_range_firstbyte [folder for the test files, default /tmp] [MiB stored] [MiB deflated]
//
// cold: the first request of a server just started (a fresh directory index); warm: the
// same server after one full read of the entry over HTTP. The client sends its request on
// a new connection and stops the clock at the first byte of the body. The files are made in
// a temporary folder and removed after. Prints one line per figure and RESULT lines for
// scripts/bench.sh; it never passes or fails on a figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "build_settings.h"
#include "content/uTMS_WebServer.h"
#include "pack/ZipWriter.h"
#include "range_bench_data.h"
#include "support/Folders.h"

namespace {

using vela::bench::kMiB;
using vela::bench::WriteRandom;
using vela::bench::WriteText;

using Clock = std::chrono::steady_clock;
// One GET of `path` with an optional Range value on a new connection. Returns the
// milliseconds to the first body byte; with `whole`, reads the body to its end and puts
// its byte count there.
double Ask(uint16_t port, const std::string& path, const std::string& range, uint64_t* whole = nullptr) {
  const auto start = Clock::now();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n";
  if (!range.empty()) request += "Range: " + range + "\r\n";
  request += "Connection: close\r\n\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) std::exit(1);
  std::string head;
  std::vector<char> buffer(256 * 1024);
  double firstMs = -1;
  uint64_t body = 0;
  while (true) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    if (firstMs < 0) {
      head.append(buffer.data(), static_cast<size_t>(n));
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos || end + 4 == head.size()) continue;
      firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      body = head.size() - end - 4;
      if (!whole) break;
    } else {
      body += static_cast<uint64_t>(n);
    }
  }
  close(fd);
  if (whole) *whole = body;
  return firstMs;
}

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string parent = argc > 1 ? argv[1] : "/tmp";
  const uint64_t storedMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500;
  const uint64_t deflatedMiB = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 200;
  std::string pattern = parent + "/http-range-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string dir = pattern;
  const std::string tree = dir + "/app", appData = dir + "/data";
  std::filesystem::create_directories(tree + "/media");
  std::filesystem::create_directories(tree + "/js");
  WriteRandom(tree + "/media/movie.mp4", storedMiB * kMiB);
  WriteText(tree + "/js/data.js", deflatedMiB * kMiB);
  const std::string archive = vela::ContentArchivePath(appData);
  std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
  std::vector<vela::pack::ZipInput> inputs = {{"media/movie.mp4", tree + "/media/movie.mp4", {}},
                                              {"js/data.js", tree + "/js/data.js", {}}};
  if (!vela::pack::WriteEncryptedZip(inputs, vela::settings::kArchivePassword, archive).ok()) return 1;
  std::filesystem::remove_all(tree);

  auto start = [&] {
    vela::WebServerEnvironment env;
    env.service.useRouter = false;
    auto server = std::make_unique<vela::TDataModule_WebServer>(appData, env);
    std::string errmsg;
    if (!server->StartWebServer(errmsg, 0)) {
      std::fprintf(stderr, "%s\n", errmsg.c_str());
      std::exit(1);
    }
    return server;
  };
  auto pathOf = [](const vela::TDataModule_WebServer& s, const std::string& name) {
    return "/PAGEHOST/" + s.RunSegment() + "/" + name;
  };

  std::printf("%-16s %-5s %5s %12s\n", "entry", "state", "at", "first ms");
  struct Entry {
    const char* name;
    uint64_t size;
    const char* label;
  };
  const std::string storedLabel = std::to_string(storedMiB) + " MiB stored";
  const std::string deflatedLabel = std::to_string(deflatedMiB) + " MiB deflated";
  for (const Entry& e : {Entry{"media/movie.mp4", storedMiB * kMiB, storedLabel.c_str()},
                         Entry{"js/data.js", deflatedMiB * kMiB, deflatedLabel.c_str()}}) {
    std::string cold, warm;
    double coldWorst = 0, warmWorst = 0;
    for (double at : {0.1, 0.5, 0.9}) {
      // Each cold figure from a server of its own, just started.
      auto server = start();
      const uint64_t offset = static_cast<uint64_t>(static_cast<double>(e.size) * at);
      const double ms = Ask(server->Port(), pathOf(*server, e.name), "bytes=" + std::to_string(offset) + "-");
      std::printf("%-16s %-5s %4.0f%% %12.1f\n", e.name, "cold", at * 100, ms);
      cold += (cold.empty() ? "" : " / ") + Ms(ms);
      coldWorst = std::max(coldWorst, ms);
    }
    auto server = start();
    uint64_t bytes = 0;
    const auto fullStart = Clock::now();
    Ask(server->Port(), pathOf(*server, e.name), "", &bytes);
    const double fullMs = std::chrono::duration<double, std::milli>(Clock::now() - fullStart).count();
    std::printf("%-16s full read over HTTP: %llu bytes in %.0f ms\n", e.name, static_cast<unsigned long long>(bytes),
                fullMs);
    for (double at : {0.1, 0.5, 0.9}) {
      const uint64_t offset = static_cast<uint64_t>(static_cast<double>(e.size) * at);
      const double ms = Ask(server->Port(), pathOf(*server, e.name), "bytes=" + std::to_string(offset) + "-");
      std::printf("%-16s %-5s %4.0f%% %12.1f\n", e.name, "warm", at * 100, ms);
      warm += (warm.empty() ? "" : " / ") + Ms(ms);
      warmWorst = std::max(warmWorst, ms);
    }
    std::printf("RESULT\tHTTP range first byte, %s, cold 10/50/90 %% (ms)\t%s\t-\t-\t< 100 ms\n", e.label,
                cold.c_str());
    std::printf("RESULT\tHTTP range first byte, %s, warm 10/50/90 %% (ms)\t%s\t-\t-\t< 50 ms\n", e.label, warm.c_str());
  }
  std::filesystem::remove_all(dir);
  return 0;
}
