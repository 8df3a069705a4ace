// The program-name rule, the single-instance block and the elevation question.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <set>

#include "platform/TopLevelWindow.h"
#include "startup/InstanceBlock.h"
#include "startup/ProgramNameRule.h"
#include "window/WebServerStart.h"

namespace vela {
namespace {

// Checks the decisions made at program start: whether the program's file name is acceptable, what
// the elevation question says, where a window is centred, and whether another instance already
// runs. The first three are plain functions tested by tables. The instance tests work on a real
// shared memory object that holds one window handle, and an InstancePeer made of two callbacks
// stands in for the window system.
TEST(ProgramNameRuleTest, DecidesByNameCaseAndLanguage) {
  const std::string english =
      "The program name must be: [Demo.exe]. It cannot be modified; otherwise, the upgrade function will not be "
      "supported.持升级!";
  const std::string chinese = "本程序名称应该是: Demo.exe, 不可更改，否则无法支持在线升级!";
  struct Row {
    bool createUpdate;
    int language;
    std::string running;
    bool proceed;
    std::string caption, text;
  } rows[] = {
      {false, 2, "other", true, "", ""},
      {true, 2, "Demo.exe", true, "", ""},
      {true, 2, "demo.exe", false, "Warning", english},
      {true, 1, "Demo", false, "警告", chinese},
      {true, 0, "demo.exe", true, "", ""},
      {true, 3, "demo.exe", true, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "update=" << row.createUpdate << " lang=" << row.language
                                      << " running=" << row.running);
    OptionSet options;
    options.EX_Create_Update = row.createUpdate;
    options.EX_exeFileName = "Demo.exe";
    options.EX_Language_ID = row.language;
    ProgramNameDecision d = CheckProgramName(options, row.running);
    // A wrong name stops the start only if updates are on and the language is 1 or 2. Languages 0
    // and 3 have no text to show, so the program goes on even as demo.exe. The comparison heeds
    // case and the ending, so Demo is wrong too.
    EXPECT_EQ(d.proceed, row.proceed);
    EXPECT_EQ(d.showMessage, !row.proceed);
    EXPECT_EQ(d.caption, row.caption);
    EXPECT_EQ(d.text, row.text);
  }
}

TEST(ElevationQuestionTest, TextsByLanguage) {
  struct Row {
    int language;
    std::string caption;
    std::string text;
  } rows[] = {
      {0, "提示", "首次打开，需要管理员权限设置Web服务，确认设置吗(Y/N)？"},
      {1, "提示", "首次打开，需要管理员权限设置Web服务，确认设置吗(Y/N)？"},
      {2, "Information",
       "First launch requires administrator privileges to configure the web service. Confirm configuration(Y/N)?"},
      {3, "", ""},
      {-1, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    // Language 0 gets the Chinese question here, unlike in the program-name rule, where 0 has no
    // text. Unknown numbers give empty texts.
    ElevationQuestion q = ElevationQuestionFor(row.language);
    EXPECT_EQ(q.caption, row.caption);
    EXPECT_EQ(q.text, row.text);
  }
}

TEST(CenteredOnTest, NeverLeftOfOrAboveTheWorkArea) {
  struct Row {
    platform::Rect area;
    int w, h, left, top;
  } rows[] = {
      {{0, 0, 1920, 1080}, 1024, 768, 448, 156},
      {{0, 30, 1920, 1050}, 1024, 768, 448, 171},
      {{1920, 0, 1280, 1024}, 800, 600, 2160, 212},
      {{0, 30, 800, 600}, 1024, 768, 0, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.area.left << "," << row.area.top << " " << row.w << "x" << row.h);
    // Half of the spare room is added to the area's own corner: 30 + (1050 - 768) / 2 = 171. When
    // the window is larger than the area the half is negative, (800 - 1024) / 2 = -112, and the
    // area's edge is used instead.
    platform::Rect r = platform::CenteredOn(row.area, row.w, row.h);
    EXPECT_EQ(r.left, row.left);
    EXPECT_EQ(r.top, row.top);
  }
}

// Every test uses its own block name and removes the object afterwards.
class InstanceBlockTest : public ::testing::Test {
 protected:
  // A shared memory object outlives the process that made it, so it is removed here even when a
  // test has failed. The process id in the name keeps parallel runs apart.
  void TearDown() override { shm_unlink(InstanceBlockObjectName(name, getuid()).c_str()); }
  std::string name = "Vela_Run_test_" + std::to_string(getpid());
};

TEST_F(InstanceBlockTest, ObjectNameIsPerUserAndFallsBackToTheFixedGuid) {
  EXPECT_EQ(InstanceBlockObjectName("Vela_Run", 1000), "/Vela_Run-1000");
  EXPECT_EQ(InstanceBlockObjectName("", 0), "/{A1F49B3B-AF20-4CDE-8157-A1D5A9B5B4B5}-0");
}

TEST_F(InstanceBlockTest, FirstStartRegistersAndSecondRestoresTheFirst) {
  std::set<uint64_t> live;
  std::vector<uint64_t> restored;
  // The first callback says whether a handle still belongs to a live window, and the second
  // records which handle was asked to come to the front.
  InstancePeer peer{[&](uint64_t h) { return live.count(h) > 0; }, [&](uint64_t h) { restored.push_back(h); }};

  InstanceBlock first = InstanceBlock::Open(name);
  ASSERT_TRUE(first.IsOpen());
  EXPECT_EQ(first.StoredHandle(), 0u);
  // False means that this instance should run. The block held 0, so the call also stores the
  // caller's handle, which the second start reads below.
  EXPECT_FALSE(first.ActivatePreviousInstance(0x400001, peer));
  live.insert(0x400001);

  InstanceBlock second = InstanceBlock::Open(name);
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(second.StoredHandle(), 0x400001u);
  // True tells the second instance to give way. Its own handle is not stored, so a third start
  // would still find the first window.
  EXPECT_TRUE(second.ActivatePreviousInstance(0x600001, peer));
  EXPECT_EQ(restored, std::vector<uint64_t>{0x400001});
  EXPECT_EQ(first.StoredHandle(), 0x400001u);  // the registration is unchanged
}

TEST_F(InstanceBlockTest, StaleRegistrationIsReplaced) {
  std::vector<uint64_t> restored;
  InstancePeer peer{[](uint64_t) { return false; }, [&](uint64_t h) { restored.push_back(h); }};
  {
    InstanceBlock crashed = InstanceBlock::Open(name);
    EXPECT_FALSE(crashed.ActivatePreviousInstance(0x400001, peer));
  }
  // The handle outlives the instance that wrote it.
  InstanceBlock later = InstanceBlock::Open(name);
  EXPECT_EQ(later.StoredHandle(), 0x400001u);
  // The stored handle is no longer live, so it is overwritten with the caller's and nothing is
  // restored.
  EXPECT_FALSE(later.ActivatePreviousInstance(0x800001, peer));
  EXPECT_TRUE(restored.empty());
  EXPECT_EQ(later.StoredHandle(), 0x800001u);
}

TEST_F(InstanceBlockTest, WithoutABlockEveryInstanceRuns) {
  InstanceBlock none;
  InstancePeer peer{[](uint64_t) { return true; }, [](uint64_t) {}};
  // The peer calls each handle live, so only the unopened block can be the reason for false.
  EXPECT_FALSE(none.ActivatePreviousInstance(1, peer));
  EXPECT_FALSE(none.ActivatePreviousInstance(2, peer));
}

TEST_F(InstanceBlockTest, BlockOfAnotherUserIsNotTrusted) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to create an object owned by another user";
  const std::string objectName = InstanceBlockObjectName(name, 0);
  // O_EXCL makes the call fail if the object already exists, so the test is sure to work on one it
  // created itself.
  int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  close(fd);
  InstanceBlock block = InstanceBlock::Open(name, 0);
  EXPECT_FALSE(block.IsOpen());
}

}  // namespace
}  // namespace vela
