// vela-http-router: passes each TCP connection on port 80 of the loopback addresses to the
// program whose run segment its request line names (see docs/router.md).
//
//   vela-http-router [--max-waiting N] [--request-line-timeout MS]
//
// Under systemd it takes the sockets of vela-http-router.socket; started directly it opens
// 127.0.0.1:80, [::1]:80 and /run/vela-run/http.sock itself.
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "router/Listeners.h"
#include "router/Router.h"

namespace {

constexpr std::string_view kUsage =
    "usage: vela-http-router [--max-waiting N] [--request-line-timeout MS]\n"
    "  --max-waiting N            connections waiting for their request line (default 256);\n"
    "                             a new one beyond this closes the oldest\n"
    "  --request-line-timeout MS  time a new connection has to send its request line\n"
    "                             (default 5000)\n";

bool ParseCount(std::string_view text, size_t& out) {
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 1'000'000) return false;
  out = value;
  return true;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "vela-http-router: %s\n", text.c_str());
  sd_notifyf(0, "STATUS=%s", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  vela::router::RouterConfig config;
  // Options come in pairs: a name and its value.
  for (int i = 1; i < argc; i += 2) {
    std::string_view arg = argv[i];
    size_t value = 0;
    if (arg == "--help") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (i + 1 < argc && arg == "--max-waiting" && ParseCount(argv[i + 1], value)) {
      config.maxWaiting = value;
    } else if (i + 1 < argc && arg == "--request-line-timeout" && ParseCount(argv[i + 1], value)) {
      config.requestLineTimeout = std::chrono::milliseconds(value);
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }

  // Every waiting client and every registered program holds a descriptor: use all the
  // system allows this process.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  vela::UniqueFd stop(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!stop.valid()) return Fail(std::string("signalfd: ") + std::strerror(errno));

  auto sockets = vela::router::OpenListeners();
  if (!sockets) return Fail(sockets.error());
  bool fromSystemd = sockets->fromSystemd;
  auto router = vela::router::Router::Create(std::move(*sockets), config);
  if (!router) return Fail(router.error());
  std::fprintf(stderr, "vela-http-router: serving (%s sockets)\n", fromSystemd ? "systemd's" : "its own");
  sd_notify(0, "READY=1");
  vela::Status ran = (*router)->Run(stop.get());
  sd_notify(0, "STOPPING=1");
  if (!ran) return Fail(ran.error());
  return 0;
}
