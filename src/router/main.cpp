// vela-http-router: passes each TCP connection on port 80 of the loopback addresses to the
// program whose run segment its request line names (see docs/router.md).
//
//   vela-http-router [--max-waiting N] [--max-waiting-per-user N] [--request-line-timeout MS]
//                    [--max-channels N] [--user NAME|UID]
//
// Under systemd it takes the sockets of vela-http-router.socket (and the registrations kept
// in its descriptor store); started directly it opens 127.0.0.1:80, [::1]:80 and
// /run/vela-run/http.sock itself and then, when started as root, goes on as an
// unprivileged user.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "router/IdOwners.h"
#include "router/Listeners.h"
#include "router/Router.h"

namespace {

constexpr std::string_view kUsage =
    "usage: vela-http-router [--max-waiting N] [--max-waiting-per-user N]\n"
    "                        [--request-line-timeout MS] [--max-channels N] [--user NAME|UID]\n"
    "  --max-waiting N            connections waiting for their request line (default 256);\n"
    "                             a new one beyond this closes the oldest of the user with\n"
    "                             the most waiting\n"
    "  --max-waiting-per-user N   of these, from one user's clients (default a quarter)\n"
    "  --request-line-timeout MS  time a new connection has to send its request line\n"
    "                             (default 5000)\n"
    "  --max-channels N           registration connections of all users together (default\n"
    "                             4096, fewer when the descriptor limit is lower); the last\n"
    "                             256 (or as many as the machine has users) only for users\n"
    "                             holding none; the ids of a range in /etc/subuid count as\n"
    "                             its owner for this and every other per-user limit\n"
    "  --user NAME|UID            started as root without systemd: the user to go on as once\n"
    "                             the sockets are open (default nobody)\n";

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

// The user to go on as: a name, or a number.
bool ResolveUser(std::string_view text, uid_t& uid, gid_t& gid) {
  std::string name(text);
  if (const passwd* pw = getpwnam(name.c_str())) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return uid != 0;
  }
  if (text == "nobody") {  // a system without the name: its usual number
    uid = 65534;
    gid = 65534;
    return true;
  }
  size_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number == 0 || number >= 0xffffffffu) return false;
  uid = static_cast<uid_t>(number);
  gid = static_cast<gid_t>(number);
  return true;
}

// Started as root by hand: once the sockets are open, nothing needs root any more. Leaves
// every group and capability behind and can never regain them.
vela::Status DropRoot(uid_t uid, gid_t gid) {
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
    return vela::Error{std::string("cannot change to user ") + std::to_string(uid) + ": " + std::strerror(errno)};
  if (setuid(0) == 0) return vela::Error{"still able to regain root"};
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return vela::Status::Ok();
}

// systemd's descriptor store keeps each registration channel under its name (its user and
// segment) while the router restarts; the registration ends, and the kept copy goes, together.
void KeepInStore(const std::string& name, int fd, bool add) {
  if (add) {
    std::string state = "FDSTORE=1\nFDNAME=" + name;
    sd_pid_notify_with_fds(0, 0, state.c_str(), &fd, 1);
  } else {
    std::string state = "FDSTOREREMOVE=1\nFDNAME=" + name;
    sd_pid_notify(0, 0, state.c_str());
  }
}

// A small file's text; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  if (path.empty()) return text;
  vela::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  char buffer[65536];
  for (ssize_t n; fd.valid() && text.size() < (16u << 20) && (n = read(fd.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  vela::router::RouterConfig config;
  bool perUserGiven = false;
  std::string_view user = "nobody";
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
    } else if (i + 1 < argc && arg == "--max-waiting-per-user" && ParseCount(argv[i + 1], value)) {
      config.maxWaitingPerUser = value;
      perUserGiven = true;
    } else if (i + 1 < argc && arg == "--max-channels" && ParseCount(argv[i + 1], value) && value >= 4) {
      config.maxChannels = value;
    } else if (i + 1 < argc && arg == "--user" && *argv[i + 1] != '\0') {
      user = argv[i + 1];
    } else if (i + 1 < argc && arg == "--request-line-timeout" && ParseCount(argv[i + 1], value)) {
      config.requestLineTimeout = std::chrono::milliseconds(value);
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }

  if (!perUserGiven) config.maxWaitingPerUser = std::max<size_t>(config.maxWaiting / 4, 1);

  // Every waiting client and every registered program holds a descriptor: use all the
  // system allows this process. The kernel lets this many passed connections be on their
  // way at once (more fail with ETOOMANYREFS): the caps stay well below both.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const size_t limit = static_cast<size_t>(files.rlim_cur);
    const size_t spare = config.maxWaiting + 64;
    config.maxChannels = std::min(config.maxChannels, std::max<size_t>(limit > spare ? limit - spare : 0, 16));
    config.channelReserve = std::min(config.channelReserve, config.maxChannels / 4);
    config.maxInFlight = std::clamp<size_t>(limit / 2, 64, config.maxInFlight);
    config.inFlightReserve = std::min(config.inFlightReserve, config.maxInFlight / 4);
  }
  // Every id of a subordinate range counts as its owner's, so only the machine's own users
  // ask for the reserve: it takes all of them at once, each user's first registration,
  // as far as the descriptors allow (users in a network directory the router does not
  // count; the default of 256 stands for them).
  {
    std::string passwd = ReadSmallFile("/etc/passwd");
    std::string subuid = ReadSmallFile(config.subordinateIds);
    const size_t users = vela::router::AccountCount(passwd) +
                         vela::router::IdOwners::Parse(subuid, vela::router::SystemUserId).OwnerCount();
    const size_t room = config.maxChannels / 2;
    config.channelReserve = std::max(config.channelReserve, std::min(users + 16, room));
    if (users + 16 > room)
      std::fprintf(stderr, "vela-http-router: %zu local users, but only %zu channels kept for users holding none\n",
                   users, config.channelReserve);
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
  if (!fromSystemd && geteuid() == 0) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!ResolveUser(user, uid, gid)) return Fail("no such user to run as: " + std::string(user));
    if (vela::Status dropped = DropRoot(uid, gid); !dropped) return Fail(dropped.error());
  }
  auto router = vela::router::Router::Create(std::move(*sockets), config, {},
                                             fromSystemd ? vela::router::ChannelStore(KeepInStore) : nullptr);
  if (!router) return Fail(router.error());
  // The service manager's watchdog: the event loop reports at every round (at least once a
  // second), at most every quarter of the watchdog's time.
  uint64_t watchdogUsec = 0;
  if (sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
    const auto every = std::chrono::microseconds(watchdogUsec / 4);
    (*router)->OnEachRound([every, last = std::chrono::steady_clock::time_point{}]() mutable {
      auto now = std::chrono::steady_clock::now();
      if (now - last < every) return;
      last = now;
      sd_notify(0, "WATCHDOG=1");
    });
  }
  std::fprintf(stderr, "vela-http-router: serving (%s sockets)\n", fromSystemd ? "systemd's" : "its own");
  sd_notify(0, "READY=1");
  vela::Status ran = (*router)->Run(stop.get());
  sd_notify(0, "STOPPING=1");
  if (!ran) return Fail(ran.error());
  return 0;
}
