// Installing and removing the port-80 router from the program's own resources, under a
// temporary root with a stand-in systemctl that records its calls: what lands where, with
// which modes, the commands in their order, "exists already", and the failures.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "WebTestSupport.h"
#include "content/PortReservation.h"
#include "pack/ResourceWriter.h"

namespace vela::test {
namespace {

// Builds a throwaway machine for the router's installer: a root folder, a copy of the running test
// program that carries the three router resources, and a script in place of systemctl. How() turns
// these into the settings that the tests pass to ReserveUrl or RemoveUrlReservation, often with
// their own answers callback. The results are read back from the files and modes under the root,
// the returned status and the script's log. That log also drives many of the callbacks: the router
// seems to answer once a certain command has been logged. Tests that loop over rows share one
// fixture, so they clear the log and other leftovers before each row.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class RouterInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "root";
    std::filesystem::create_directories(root_);
    calls_ = tmp_ / "calls";
    // The script logs before it checks for a failure, so a failing command shows up in Calls()
    // too. It compares the first argument alone: "enable" in the file fails "enable --now
    // vela-http-router.socket". Without the file it exits 0.
    systemctl_ = tmp_ / "systemctl";
    // Records each call; fails the one named in the file "fail" when it is there.
    WriteFileText(systemctl_, "#!/bin/sh\necho \"$*\" >> " + ShellQuote(calls_) + "\n[ -f " +
                                  ShellQuote(tmp_ / "fail") + " ] && [ \"$(cat " + ShellQuote(tmp_ / "fail") +
                                  ")\" = \"$1\" ] && exit 1\nexit 0\n");
    chmod(systemctl_.c_str(), 0755);
    program_ = tmp_ / "program";
    // The running test serves as the source program and stays as it is; the resources go into the
    // copy at program_. A failed ASSERT here keeps the test body from running.
    ASSERT_TRUE(pack::WriteResourceSection("/proc/self/exe", program_,
                                           {{ResourceType::RawData, kRouterBinaryResource, Bytes("router binary")},
                                            {ResourceType::RawData, kRouterSocketUnitResource, Bytes("socket unit")},
                                            {ResourceType::RawData, kRouterServiceUnitResource, Bytes("service unit")}})
                    .ok());
  }
  // The callback keeps the pointer, not the value: a test can flip its flag later, and the flag
  // must outlive the returned settings.
  RouterInstallation How(bool* answering) {
    RouterInstallation how;
    how.programPath = program_;
    how.root = root_;
    how.systemctl = systemctl_;
    how.answers = [answering] { return *answering; };
    how.startWait = std::chrono::milliseconds(300);
    return how;
  }
  // A missing log reads as "", so an empty result means that systemctl was not run since the log
  // was last removed.
  std::string Calls() { return std::filesystem::exists(calls_) ? ToString(ReadFileBytes(calls_)) : ""; }
  // lstat looks at the path itself, so a link would not pass for its target. The mask keeps the
  // setuid, setgid and sticky bits, so a comparison with 0755 fails if one of them is set.
  mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  TempDir tmp_;
  // The log, the script and the program lie beside root_, not in it, so wiping root_ or counting
  // its files leaves them alone.
  std::string root_, calls_, systemctl_, program_;
};

TEST_F(RouterInstallTest, InstallsBinaryAndUnitsThenEnablesAndWaitsForTheAnswer) {
  // The router must seem absent at first, or ReserveUrl would stop at "exists already". The log is
  // still empty then, so the callback below yields false until the enable line is written.
  bool answering = false;
  RouterInstallation how = How(&answering);
  // The stand-in router starts answering once systemctl has started it.
  how.answers = [&] { return answering || Calls().find("enable --now") != std::string::npos; };
  ASSERT_TRUE(ReserveUrl(how).ok());
  const std::string bin = root_ + "/usr/local/libexec/vela-run/vela-http-router";
  EXPECT_EQ(ToString(ReadFileBytes(bin)), "router binary");
  EXPECT_EQ(Mode(bin), 0755u);
  EXPECT_EQ(Mode(root_ + "/usr/local/libexec/vela-run"), 0755u);
  EXPECT_EQ(ToString(ReadFileBytes(root_ + "/etc/systemd/system/vela-http-router.socket")), "socket unit");
  EXPECT_EQ(ToString(ReadFileBytes(root_ + "/etc/systemd/system/vela-http-router.service")), "service unit");
  EXPECT_EQ(Mode(root_ + "/etc/systemd/system/vela-http-router.socket"), 0644u);
  // The whole log is compared, so an extra or misplaced command fails too. The reload comes first
  // because systemd must read the new unit files before it can enable one; try-restart touches the
  // service only if it is running already.
  EXPECT_EQ(Calls(),
            "daemon-reload\n"
            "enable --now vela-http-router.socket\n"
            "try-restart vela-http-router.service\n");
  // Nothing else beside them (no temporary file left).
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::recursive_directory_iterator(root_))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 3u);

  // Removing it again.
  answering = false;
  // Empties the log, so the comparison below sees the removal's commands alone.
  std::filesystem::remove(calls_);
  how.answers = [&] { return answering; };
  ASSERT_TRUE(RemoveUrlReservation(how).ok());
  EXPECT_FALSE(std::filesystem::exists(bin));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/usr/local/libexec/vela-run"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/etc/systemd/system/vela-http-router.socket"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/etc/systemd/system/vela-http-router.service"));
  // Both units are stopped and disabled in one call, and the reload then lets systemd forget them.
  EXPECT_EQ(Calls(),
            "disable --now vela-http-router.socket vela-http-router.service\n"
            "daemon-reload\n");
  // Removing what is gone already is no error.
  EXPECT_TRUE(RemoveUrlReservation(how).ok());
}

// The build stores the router gzip-compressed: what lands on the machine is the binary itself;
// a damaged resource installs nothing.
TEST_F(RouterInstallTest, CompressedBinaryIsInstalledUnpacked) {
  // The literal is split because a hex escape takes all hex digits that follow: "\x7fELF" would
  // read the E as part of the number. The result is 4 + 100000 = 100004 bytes.
  const std::vector<uint8_t> binary = Bytes(std::string("\x7f"
                                                        "ELF") +
                                            std::string(100000, 'r'));
  const std::string packed = tmp_ / "router.gz";
  WriteFileText(tmp_ / "router", ToString(binary));
  // -k keeps the input and writes router.gz beside it; -n leaves name and time out of the header.
  ASSERT_EQ(std::system(("gzip -9 -n -k " + ShellQuote(tmp_ / "router")).c_str()), 0);
  std::vector<uint8_t> gz = ReadFileBytes(packed);
  // The first half still starts with the gzip signature, so it is taken for gzip data, but the end
  // of the stream and its checksum are gone.
  std::vector<uint8_t> cut(gz.begin(), gz.begin() + static_cast<long>(gz.size() / 2));
  struct Row {
    const char* name;
    std::vector<uint8_t> resource;
    const char* errorPart;  // "" installs `binary`
  };
  const Row rows[] = {
      {"gzip of the binary", gz, ""},
      {"cut gzip data", cut, "resource VELA_HTTP_ROUTER is damaged: gzip data ends early"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this wipe the binary installed by the first row would still be there when the second
    // row checks that none was installed.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::filesystem::remove(calls_);
    std::filesystem::remove(program_);
    ASSERT_TRUE(pack::WriteResourceSection("/proc/self/exe", program_,
                                           {{ResourceType::RawData, kRouterBinaryResource, row.resource},
                                            {ResourceType::RawData, kRouterSocketUnitResource, Bytes("socket unit")},
                                            {ResourceType::RawData, kRouterServiceUnitResource, Bytes("service unit")}})
                    .ok());
    bool answering = false;
    RouterInstallation how = How(&answering);
    how.answers = [&] { return Calls().find("enable --now") != std::string::npos; };
    Status status = ReserveUrl(how);
    const std::string bin = root_ + "/usr/local/libexec/vela-run/vela-http-router";
    if (*row.errorPart == 0) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(ReadFileBytes(bin), binary);
      EXPECT_EQ(Mode(bin), 0755u);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_NE(status.error().find(row.errorPart), std::string::npos) << status.error();
      EXPECT_FALSE(std::filesystem::exists(bin));
    }
  }
}

TEST_F(RouterInstallTest, ExistsAlreadyWhenARouterAnswers) {
  bool answering = true;
  EXPECT_TRUE(IsUrlReserved(How(&answering)));
  ASSERT_TRUE(ReserveUrl(How(&answering)).ok());
  EXPECT_EQ(Calls(), "");
  // /usr is the topmost folder on the binary's way, so its absence shows that not even a folder
  // was made.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/usr"));
}

TEST_F(RouterInstallTest, FailuresAreReported) {
  struct Row {
    const char* name;
    const char* failingCommand;  // systemctl's first argument that fails; "" none
    bool answersAfterwards;
    bool withResources;
    const char* errorPart;
  };
  // Where answersAfterwards is true the router would answer once try-restart, the last command, is
  // logged. The error must then come from the failing step and not from the wait. In the first row
  // all commands succeed and the wait itself fails.
  const Row rows[] = {
      {"never answers", "", false, true, "does not answer"},
      {"enable fails", "enable", true, true, "systemctl enable --now vela-http-router.socket failed"},
      {"reload fails", "daemon-reload", true, true, "systemctl daemon-reload failed"},
      {"no resources", "", true, false, "carries no resource VELA_HTTP_ROUTER"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(calls_);
    // A name left by the row before would make the wrong command fail, as "daemon-reload" would in
    // the last row.
    std::filesystem::remove(tmp_ / "fail");
    if (*row.failingCommand) WriteFileText(tmp_ / "fail", row.failingCommand);
    bool answering = false;
    RouterInstallation how = How(&answering);
    // The test program itself has no router resources, unlike the copy made in SetUp.
    if (!row.withResources) how.programPath = "/proc/self/exe";
    how.answers = [&] { return row.answersAfterwards && Calls().find("try-restart") != std::string::npos; };
    Status status = ReserveUrl(how);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find(row.errorPart), std::string::npos) << status.error();
  }
}

TEST_F(RouterInstallTest, FolderWritableByOthersIsRefused) {
  // Not even by its group: the last folder holds the binary root runs.
  std::filesystem::create_directories(root_ + "/usr/local/libexec/vela-run");
  // Set by chmod because the umask cuts the mode of a new folder: with 022, 0777 becomes 0755.
  chmod((root_ + "/usr/local/libexec/vela-run").c_str(), 0775);
  bool answering = false;
  Status status = ReserveUrl(How(&answering));
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("writable by another user"), std::string::npos) << status.error();
  EXPECT_EQ(Calls(), "");
}

// Under umask 077 a folder created with 0755 ends up as 0700 and a file created with 0644 as 0600,
// so the modes checked below cannot come from the creation calls alone.
TEST_F(RouterInstallTest, TheCallersUmaskDoesNotShutTheRouterOut) {
  // An elevated copy keeps its caller's umask; the router's own user must still reach
  // its binary through every folder made on the way.
  const mode_t callers = umask(077);
  bool answering = false;
  RouterInstallation how = How(&answering);
  how.answers = [&] { return Calls().find("enable --now") != std::string::npos; };
  Status status = ReserveUrl(how);
  // One call both restores the old umask and returns the one in force. It stands before the
  // ASSERT, so a failed install does not leave 077 to later tests in this process.
  EXPECT_EQ(umask(callers), 077u);  // the caller's umask is back afterwards
  ASSERT_TRUE(status.ok()) << status.error();
  for (const char* folder : {"/usr", "/usr/local", "/usr/local/libexec", "/usr/local/libexec/vela-run", "/etc",
                             "/etc/systemd", "/etc/systemd/system"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Mode(root_ + folder), 0755u);
  }
  EXPECT_EQ(Mode(root_ + "/usr/local/libexec/vela-run/vela-http-router"), 0755u);
  EXPECT_EQ(Mode(root_ + "/etc/systemd/system/vela-http-router.service"), 0644u);
}

TEST_F(RouterInstallTest, LinksAndFoldersOthersMayWriteAreRefusedOnTheWholeWay) {
  const std::string elsewhere = tmp_ / "elsewhere";
  struct Row {
    const char* name;
    // Runs after the row's clean-up, so what it plants is the one thing wrong.
    std::function<void()> plant;
    const char* errorPart;
  };
  const Row rows[] = {
      {"a link for a parent folder",
       [&] {
         std::filesystem::create_directories(root_ + "/usr");
         std::filesystem::create_directories(elsewhere);
         std::filesystem::create_directory_symlink(elsewhere, root_ + "/usr/local");
       },
       "/usr/local: not a folder (a link?)"},
      {"a link for the last folder",
       [&] {
         std::filesystem::create_directories(root_ + "/usr/local/libexec");
         std::filesystem::create_directories(elsewhere);
         std::filesystem::create_directory_symlink(elsewhere, root_ + "/usr/local/libexec/vela-run");
       },
       "/usr/local/libexec/vela-run: not a folder (a link?)"},
      {"a parent folder anybody may write to",
       [&] {
         std::filesystem::create_directories(root_ + "/usr/local");
         chmod((root_ + "/usr").c_str(), 0777);
       },
       "/usr: writable by another user"},
      {"the program writable by anybody", [&] { chmod(program_.c_str(), 0666); }, "writable by another user"},
      {"the program's folder writable by anybody", [&] { chmod(tmp_.path().c_str(), 0777); },
       "writable by another user"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // remove_all deletes a planted link but not the folder it points to, so elsewhere is cleared
    // separately.
    std::filesystem::remove_all(root_);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(root_);
    std::filesystem::remove(calls_);
    chmod(program_.c_str(), 0755);
    chmod(tmp_.path().c_str(), 0700);
    row.plant();
    bool answering = false;
    Status status = ReserveUrl(How(&answering));
    // Closed again before the ASSERT can leave the test with the folder still open to everybody.
    chmod(tmp_.path().c_str(), 0700);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find(row.errorPart), std::string::npos) << status.error();
    EXPECT_EQ(Calls(), "");
    // These are the places a followed link would lead to: through a linked vela-run the binary
    // lands directly in elsewhere, through a linked /usr/local it starts with elsewhere/libexec.
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/vela-http-router"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/libexec"));
  }
}

TEST_F(RouterInstallTest, ARouterOfANewerProtocolCountsAsInstalled) {
  // A scripted router that greets with the given version.
  struct Row {
    const char* greeting;
    bool installs;
  };
  // Versions 1 and 2 count as installed; version 0 and a greeting of another kind lead to an
  // install.
  const Row rows[] = {
      {"VELA-ROUTER 1\n", false}, {"VELA-ROUTER 2\n", false}, {"VELA-ROUTER 0\n", true}, {"HTTP/1.1 400\n", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.greeting);
    std::filesystem::remove(calls_);
    const std::string path = tmp_ / "http.sock";
    // Closing a Unix socket leaves its file behind, and bind fails on a path that exists.
    std::filesystem::remove(path);
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte less than the array is copied; the zeroed address supplies the terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 16), 0);
    std::atomic<bool> stop{false};
    std::thread router([&] {
      while (!stop) {
        pollfd p{listener.get(), POLLIN, 0};
        // The 50 ms limit lets the loop see stop even when nobody connects; a plain accept would
        // block and join would hang.
        if (poll(&p, 1, 50) != 1) continue;
        UniqueFd fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // MSG_NOSIGNAL turns a client that has hung up into an error instead of a SIGPIPE that
        // ends the test program.
        send(fd.get(), row.greeting, std::strlen(row.greeting), MSG_NOSIGNAL);
      }
    });
    bool answering = false;
    RouterInstallation how = How(&answering);
    // With no callback set, the greeting read from socketPath decides whether a router is there.
    how.answers = nullptr;
    how.socketPath = path;
    Status status = ReserveUrl(how);
    // stop must be set before join, and no ASSERT may stand between the thread's start and here:
    // destroying a thread that was not joined ends the process.
    stop = true;
    router.join();
    if (row.installs) {
      // The status is not checked here: the scripted greeting stays the same after the install, so
      // the reload in the log is what shows that installing began.
      EXPECT_NE(Calls().find("daemon-reload"), std::string::npos);
    } else {
      EXPECT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(Calls(), "");
      EXPECT_FALSE(std::filesystem::exists(root_ + "/usr"));
    }
  }
}

}  // namespace
}  // namespace vela::test
