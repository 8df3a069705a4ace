// The real program's entry without a display: fatal option sets and the reservation switch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestUtil.h"
#include "pack/OptionEncoder.h"
#include "pack/ResourceWriter.h"

namespace vela {
namespace {

const std::string kShell = std::string(VELA_BINARY_DIR) + "/src/window/Vela_Run";

// A copy of the shell carrying the option set `json` (no payload).
std::string ProgramWithOptions(const test::TempDir& dir, const std::string& json) {
  Result<std::string> blob = pack::EncodeOptionBlob(json);
  EXPECT_TRUE(blob.ok()) << blob.error();
  ResourceEntry entry;
  entry.type = ResourceType::RawData;
  entry.name = "User_Data";
  entry.data.assign(blob->begin(), blob->end());
  const std::string out = dir / "Program";
  Status written = pack::WriteResourceSection(kShell, out, {entry});
  EXPECT_TRUE(written.ok()) << written.error();
  return out;
}

// Runs `program` with a clean environment, no display and HOME in `dir`, with a private
// /dev/shm so that its single-instance block does not outlive the test.
std::string RunWithoutDisplay(const test::TempDir& dir, const std::string& program, const std::string& args,
                              int& exitCode) {
  const std::string home = dir / "home";
  const std::string inner = "mount -t tmpfs tmpfs /dev/shm && exec env -i HOME=" + test::ShellQuote(home) + " " +
                            test::ShellQuote(program) + " " + args;
  const std::string command = "unshare -m --propagation private sh -c " + test::ShellQuote(inner) + " 2>" +
                              test::ShellQuote(dir / "stderr.txt") + " >/dev/null";
  exitCode = test::Shell(command);
  auto bytes = test::ReadFileBytes(dir / "stderr.txt");
  return {bytes.begin(), bytes.end()};
}

bool CanUseMountNamespace() { return test::Shell("unshare -m true 2>/dev/null") == 0; }

TEST(ProgramEntryTest, FatalOptionSetsEndWithAMessageOnStderr) {
  if (!CanUseMountNamespace()) GTEST_SKIP() << "needs mount namespaces";
  struct Row {
    const char* json;
    const char* expectedText;
  } rows[] = {
      {"[1,2]", "object"},
      {R"({"EX_Init_Width":1.5})", "EX_Init_Width"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    test::TempDir dir;
    const std::string program = ProgramWithOptions(dir, row.json);
    int exitCode = 0;
    const std::string err = RunWithoutDisplay(dir, program, "", exitCode);
    EXPECT_NE(exitCode, 0);
    EXPECT_NE(err.find("Program: "), std::string::npos) << err;
    EXPECT_NE(err.find(row.expectedText), std::string::npos) << err;
  }
}

TEST(ProgramEntryTest, WithoutADisplayTheProgramFailsClearly) {
  if (!CanUseMountNamespace()) GTEST_SKIP() << "needs mount namespaces";
  test::TempDir dir;
  const std::string program = ProgramWithOptions(dir, R"({"EX_Title_String":"x"})");
  int exitCode = 0;
  const std::string err = RunWithoutDisplay(dir, program, "", exitCode);
  EXPECT_NE(exitCode, 0);
  EXPECT_NE(err.find("display"), std::string::npos) << err;
}

TEST(ProgramEntryTest, RenamedProgramWithLanguageZeroIsNotStoppedByTheNameRule) {
  if (!CanUseMountNamespace()) GTEST_SKIP() << "needs mount namespaces";
  // The rule lets it go on; it then stops only for want of a display.
  test::TempDir dir;
  const std::string program =
      ProgramWithOptions(dir, R"({"EX_Create_Update":true,"EX_exeFileName":"Other","EX_Language_ID":0})");
  int exitCode = 0;
  const std::string err = RunWithoutDisplay(dir, program, "", exitCode);
  EXPECT_NE(err.find("display"), std::string::npos) << err;
}

TEST(ProgramEntryTest, ReservationSwitchesNeedRootAndEndWithoutAWindow) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  // The other user runs a copy in a folder it can reach: the build folder may be private.
  test::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string program = dir / "Vela_Run";
  ASSERT_EQ(test::Shell("install -m 755 " + test::ShellQuote(kShell) + " " + test::ShellQuote(program)), 0);
  for (const char* which : {"--reserve-url-only", "--remove-url-reservation"}) {
    SCOPED_TRACE(which);
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups env -i " +
                                test::ShellQuote(program) + " " + which + " 2>" + test::ShellQuote(dir / "err");
    EXPECT_EQ(test::Shell(command), 1);
    auto err = test::ReadFileBytes(dir / "err");
    EXPECT_NE(std::string(err.begin(), err.end()).find("needs administrator rights: pkexec"), std::string::npos);
  }
}

TEST(ProgramEntryTest, ReservationExistsAlreadyWhenTheRouterAnswers) {
  if (geteuid() != 0 || test::Shell("unshare -m -n true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root and network and mount namespaces";
  // The real router, started directly in private namespaces with a private /run: the
  // switch finds it answering, installs nothing and needs no display.
  const std::string router = std::string(VELA_BINARY_DIR) + "/src/router/vela-http-router";
  // Where an installation would write is a private tmpfs too, so a failing test cannot
  // change the machine; the check that nothing was written runs inside.
  const std::string inner =
      "ip link set lo up && mount -t tmpfs -o mode=755 tmpfs /run && mount -t tmpfs -o mode=755 tmpfs /usr/local && "
      "{ [ ! -d /etc/systemd/system ] || mount -t tmpfs -o mode=755 tmpfs /etc/systemd/system; } && { " +
      test::ShellQuote(router) +
      " >/dev/null 2>&1 & p=$!; for i in $(seq 1 50); do [ -S /run/vela-run/http.sock ] && break; sleep 0.1; done; "
      "env -i " +
      test::ShellQuote(kShell) + " --reserve-url-only; rc=$?; kill $p; [ -e /usr/local/libexec ] && rc=3; exit $rc; }";
  EXPECT_EQ(test::Shell("unshare -m -n --propagation private sh -c " + test::ShellQuote(inner)), 0);
}

TEST(ProgramEntryTest, RegistrationSwitchesEndAtOnceAndStartSwitchesStartAsUsual) {
  if (!CanUseMountNamespace()) GTEST_SKIP() << "needs mount namespaces";
  test::TempDir dir;
  const std::string program = ProgramWithOptions(dir, R"({"EX_Title_String":"x"})");
  // Nothing to register here: ended with 0 before anything else, so no display is asked for.
  for (const char* registration : {"/REGSERVER", "-unregserver", "/RegServerPerUser", "-UNREGSERVERPERUSER"}) {
    SCOPED_TRACE(registration);
    int exitCode = -1;
    const std::string err = RunWithoutDisplay(dir, program, registration, exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(err, "");
  }
  // A start by an automation client starts the program, which then stops for want of a display.
  for (const char* start : {"/AUTOMATION", "-Embedding"}) {
    SCOPED_TRACE(start);
    int exitCode = 0;
    const std::string err = RunWithoutDisplay(dir, program, start, exitCode);
    EXPECT_NE(exitCode, 0);
    EXPECT_NE(err.find("display"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vela
