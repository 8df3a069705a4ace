// The self-installation of the port-80 router next to the router's package: it is refused
// while the package is installed, and the removal never stops or disables the package's
// units (same names), while it still clears what a self-installation left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TestUtil.h"
#include "content/PackagedRouter.h"
#include "content/PortReservation.h"
#include "pack/ResourceWriter.h"

namespace vela::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own root folder in which the package's binary and socket unit already lie,
// plus a stand-alone program file and a fake systemctl. The code under test receives all of these
// through How(), so the machine's real units and folders stay out of it, and Calls() shows which
// systemctl commands were issued.
class PackagedRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "root";
    calls_ = tmp_ / "calls";
    systemctl_ = tmp_ / "systemctl";
    // The script appends its arguments as one line per call, so the order and the exact wording of
    // the calls can be compared. The path is quoted because it becomes part of shell text.
    WriteFileText(systemctl_, "#!/bin/sh\necho \"$*\" >> " + ShellQuote(calls_) + "\n");
    // Without the execute bit the script could not be started as a program.
    chmod(systemctl_.c_str(), 0755);
    program_ = tmp_ / "program";
    const auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // /proc/self/exe is the running test binary; it serves as the base for a program that carries
    // the router and both units as resources. A failure here is fatal, so googletest skips the
    // test body.
    ASSERT_TRUE(pack::WriteResourceSection("/proc/self/exe", program_,
                                           {{ResourceType::RawData, kRouterBinaryResource, bytes("router")},
                                            {ResourceType::RawData, kRouterSocketUnitResource, bytes("socket")},
                                            {ResourceType::RawData, kRouterServiceUnitResource, bytes("service")}})
                    .ok());
    // The package's files.
    fs::create_directories(root_ + "/usr/libexec/vela-run");
    fs::create_directories(root_ + "/lib/systemd/system");
    WriteFileText(root_ + "/usr/libexec/vela-run/vela-http-router", "packaged router");
    WriteFileText(root_ + "/lib/systemd/system/vela-http-router.socket", "packaged socket");
  }
  RouterInstallation How() {
    RouterInstallation how;
    how.programPath = program_;
    how.root = root_;
    how.systemctl = systemctl_;
    // Nothing ever answers in these tests, and the short wait below bounds the time spent on that.
    how.answers = [] { return false; };
    how.startWait = std::chrono::milliseconds(100);
    return how;
  }
  // The file comes into being with the first systemctl call, so a missing file reads as "no
  // calls".
  std::string Calls() { return fs::exists(calls_) ? ReadText(calls_) : ""; }
  static std::string ReadText(const std::string& path) {
    std::vector<uint8_t> b = ReadFileBytes(path);
    return {b.begin(), b.end()};
  }

  TempDir tmp_;
  std::string root_, calls_, systemctl_, program_;
};

TEST_F(PackagedRouterTest, DetectsThePackagedBinaryOnly) {
  EXPECT_TRUE(PackagedRouterInstalled(root_));
  fs::remove(root_ + "/usr/libexec/vela-run/vela-http-router");
  EXPECT_FALSE(PackagedRouterInstalled(root_));
  fs::create_directories(root_ + "/usr/libexec/vela-run/vela-http-router");  // a folder is no binary
  EXPECT_FALSE(PackagedRouterInstalled(root_));
}

TEST_F(PackagedRouterTest, SelfInstallationIsRefusedAndWritesNothing) {
  Status s = ReserveUrl(How());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("package vela-http-router"), std::string::npos) << s.error();
  EXPECT_FALSE(fs::exists(root_ + "/etc/systemd/system/vela-http-router.socket"));
  EXPECT_FALSE(fs::exists(root_ + "/usr/local/libexec/vela-run"));
  // An empty record means the refusal came before the first systemctl call.
  EXPECT_EQ(Calls(), "");
}

TEST_F(PackagedRouterTest, RemovalLeavesThePackagedSocketEnabled) {
  // A self-installation from before the package came: its files go, the package's stay.
  fs::create_directories(root_ + "/etc/systemd/system");
  fs::create_directories(root_ + "/usr/local/libexec/vela-run");
  WriteFileText(root_ + "/etc/systemd/system/vela-http-router.socket", "socket");
  WriteFileText(root_ + "/etc/systemd/system/vela-http-router.service", "service");
  WriteFileText(root_ + "/usr/local/libexec/vela-run/vela-http-router", "router");
  ASSERT_TRUE(RemoveUrlReservation(How()).ok());
  // The whole record is compared, so one additional call of whatever kind fails the test.
  EXPECT_EQ(Calls(), "daemon-reload\n");  // no disable, no stop
  EXPECT_FALSE(fs::exists(root_ + "/etc/systemd/system/vela-http-router.socket"));
  EXPECT_FALSE(fs::exists(root_ + "/usr/local/libexec/vela-run"));
  // Contents are compared, not mere existence, so a packaged file overwritten by a self-installed
  // one would show.
  EXPECT_EQ(ReadText(root_ + "/usr/libexec/vela-run/vela-http-router"), "packaged router");
  EXPECT_EQ(ReadText(root_ + "/lib/systemd/system/vela-http-router.socket"), "packaged socket");
}

}  // namespace
}  // namespace vela::test
