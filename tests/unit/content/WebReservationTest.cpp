// Making a port bindable by every user: against temporary files, and for real inside a
// private network namespace (the setting is per namespace, so the machine's stays as it is).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "WebTestSupport.h"

namespace vela::test {
namespace {

// Checks that reserving a port lowers the system's first unprivileged port and keeps the new value
// in a configuration file. A table of cases first runs ReserveUrl against files in a temporary
// folder and compares both files byte for byte with the expected text built here. Then a forked
// root child enters its own network namespace, starts the real server on port 80 and tries the
// port as an unprivileged user before and after. The child only gathers a text report; the parent
// waits for it and does the comparing.
std::string ConfText(int port) {
  return "# Lets every user's packaged web programs serve their local pages on port " + std::to_string(port) +
         ".\nnet.ipv4.ip_unprivileged_port_start = " + std::to_string(port) + "\n";
}

TEST(WebReservation, LowersTheUnprivilegedPortStartOnlyWhenNeeded) {
  struct Row {
    const char* name;
    std::optional<std::string> procBefore;  // nullopt: the file does not exist
    bool confFolderExists;
    uint16_t port;
    bool ok;
    std::optional<std::string> procAfter;
    std::optional<std::string> conf;  // nullopt: not written
  };
  // The setting is written only when its value is above the port: 81 is lowered for port 80, while
  // 80, 0, and 1024 for port 8080 stay and leave no configuration file. In the last row that file
  // cannot be created, and the setting must then still read 1024.
  const Row rows[] = {
      {"default start", "1024\n", true, 80, true, "80\n", ConfText(80)},
      {"one above", "81\n", true, 80, true, "80\n", ConfText(80)},
      {"exists already", "80\n", true, 80, true, "80\n", std::nullopt},
      {"lower already", "0\n", true, 80, true, "0\n", std::nullopt},
      {"high port", "1024\n", true, 8080, true, "1024\n", std::nullopt},
      {"no spaces", "1024", true, 443, true, "443\n", ConfText(443)},
      {"no setting", std::nullopt, true, 80, false, std::nullopt, std::nullopt},
      {"not a number", "many\n", true, 80, false, "many\n", std::nullopt},
      {"cannot keep it", "1024\n", false, 80, false, "1024\n", std::nullopt},
  };
  for (const Row& row : rows) {
    // A fresh folder for each row keeps the file count at the end exact.
    TempDir tmp;
    ReservationPaths paths;
    paths.procFile = tmp / "ip_unprivileged_port_start";
    paths.confFile = row.confFolderExists ? tmp / "60-vela-run.conf" : tmp / "missing/60-vela-run.conf";
    if (row.procBefore) WriteFileText(paths.procFile, *row.procBefore);

    Status status = ReserveUrl(row.port, paths);
    EXPECT_EQ(status.ok(), row.ok) << row.name << ": " << status.error();
    if (row.procAfter)
      EXPECT_EQ(ToString(ReadFileBytes(paths.procFile)), *row.procAfter) << row.name;
    else
      EXPECT_FALSE(std::filesystem::exists(paths.procFile)) << row.name;
    if (row.conf) {
      EXPECT_EQ(ToString(ReadFileBytes(paths.confFile)), *row.conf) << row.name;
      struct stat st {};
      ASSERT_EQ(stat(paths.confFile.c_str(), &st), 0) << row.name;
      EXPECT_EQ(st.st_mode & 0777, 0644u) << row.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(paths.confFile)) << row.name;
    }
    // No temporary file is left beside the configuration file.
    size_t files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(tmp.path())) ++files;
    // "default start" expects 2 files, "exists already" 1 and "no setting" 0.
    EXPECT_EQ(files, (row.procBefore ? 1u : 0u) + (row.conf ? 1u : 0u)) << row.name;
  }
}

TEST(WebReservation, ElevationTestIsTheEffectiveUser) { EXPECT_EQ(IsElevated(), geteuid() == 0); }

// Tries to bind `addr`:80 as the "nobody" user in a child process; returns its errno or 0.
int BindPort80AsNobody(const char* addr) {
  // Giving up root cannot be undone in the process, so a child does it and the caller keeps its
  // rights.
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, because without root the process could no longer change it. Exit code
    // 200 marks a failed switch.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(200);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    inet_pton(AF_INET, addr, &a.sin_addr);
    // The errno travels as the exit code, which holds 8 bits; EACCES, 13, fits.
    _exit(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The whole elevated start on port 80 with the real setting, in a private network namespace.
class WebReservationNamespace : public WebServerTestBase {};

TEST_F(WebReservationNamespace, ElevatedStartOnPort80) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace and a second user";
  MakeArchive(tmp_ / "site", {{"index.html", "<p>port 80</p>"}}, ArchivePath());
  std::string conf = tmp_ / "60-vela-run.conf";
  std::string reportFile = tmp_ / "report";

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string report;
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    // The loopback interface of a new network namespace starts down, and the fetch below needs it.
    if (Shell("ip link set lo up") != 0) _exit(78);
    const std::string proc = "/proc/sys/net/ipv4/ip_unprivileged_port_start";
    report += "start setting " + ToString(ReadFileBytes(proc));
    report += "nobody before: " + std::string(strerror(BindPort80AsNobody("127.0.0.2"))) + "\n";
    {
      WebServerEnvironment env = TestEnvironment();
      env.isElevated = [] { return true; };
      // The real kernel setting is used, but the configuration file goes to the test's folder, so
      // the machine's own configuration stays untouched.
      env.reservation.procFile = proc;
      env.reservation.confFile = conf;
      TDataModule_WebServer server(appData_, env);
      std::string errmsg;
      report += "start: " + std::string(server.StartWebServer(errmsg, 80) ? "ok" : errmsg) + "\n";
      report += "setting " + ToString(ReadFileBytes(proc));
      report += "kept: " + ToString(ReadFileBytes(conf));
      HttpAnswer a = Fetch(server.StartAddress());
      report += "fetch: " + std::to_string(a.status) + " " + a.body + "\n";
    }
    report += "nobody after: " + std::string(strerror(BindPort80AsNobody("127.0.0.2"))) + "\n";
    WriteFileText(reportFile, report);
    // Leaves without running destructors or the fixture's teardown, which belong to the parent.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // 77 means unshare was refused, so the test is skipped; other nonzero codes, such as 78 for the
  // loopback step, fail it.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespaces here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ToString(ReadFileBytes(reportFile)),
            "start setting 1024\n"
            "nobody before: Permission denied\n"
            "start: ok\n"
            "setting 80\n"
            "kept: " +
                ConfText(80) +
                "fetch: 200 <p>port 80</p>\n"
                "nobody after: Success\n");
}

}  // namespace
}  // namespace vela::test
