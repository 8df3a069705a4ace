// The program's own file, its user, shared memory and the clock of the operating-system
// layer, the same cases on every system.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "os/Clock.h"
#include "os/Files.h"
#include "os/Identity.h"
#include "os/ProgramFile.h"
#include "os/SharedMemory.h"

namespace vela::os {
namespace {

TEST(OsProgramFile, NamesTheRunningTestProgram) {
  const std::string path = ProgramFilePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(IsFile(path)) << path;
  // Either separator is searched for, and the check below then demands that the last one is the
  // system's own.
  const size_t slash = path.find_last_of("/\\");
  ASSERT_NE(slash, std::string::npos) << path;
  // Only the start is compared, which leaves room for an ending such as ".exe".
  EXPECT_TRUE(path.substr(slash + 1).starts_with("vela_os_tests")) << path;
  EXPECT_EQ(path[slash], kPathSeparator) << path;
  EXPECT_FALSE(AppDataRoot().empty());
}

TEST(OsIdentity, ProcessAndUserAreKnownAndStable) {
  EXPECT_GT(ProcessId(), 0u);
  EXPECT_EQ(ProcessId(), ProcessId());
  const std::string user = UserIdText();
  EXPECT_FALSE(user.empty());
  EXPECT_EQ(user, UserIdText());
}

TEST(OsSharedMemory, SecondOpenSeesTheFirstOnesBytes) {
  // The process id keeps test runs at the same time apart; a shared name would make created()
  // false for one of them.
  const std::string name = "vela-os-test-" + std::to_string(ProcessId());
  SharedMemory first = SharedMemory::Open(name, 8);
  ASSERT_TRUE(first.valid());
  EXPECT_TRUE(first.created());
  EXPECT_EQ(first.size(), 8u);
  uint64_t value = 0;
  std::memcpy(&value, first.data(), 8);
  EXPECT_EQ(value, 0u) << "a new block is filled with zeros";
  value = 0x1122334455667788u;
  std::memcpy(first.data(), &value, 8);

  SharedMemory second = SharedMemory::Open(name, 8);
  ASSERT_TRUE(second.valid());
  EXPECT_FALSE(second.created());
  uint64_t seen = 0;
  std::memcpy(&seen, second.data(), 8);
  EXPECT_EQ(seen, value);

  // The move hands the block over and leaves the source invalid.
  SharedMemory moved = std::move(first);
  EXPECT_FALSE(first.valid());
  EXPECT_TRUE(moved.valid());
  EXPECT_NE(SharedMemoryName(name).find(name), std::string::npos);
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so a leap day
// falls at the end. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 4 *
// 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  // Integer division cuts toward zero, so negative years are shifted first to round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

TEST(OsClock, LocalTimeMinusItsOffsetIsTheSystemClock) {
  const LocalClockTime t = LocalNow();
  const auto now = std::chrono::system_clock::now();
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.minute, 60);
  // 60 is let through for a leap second.
  EXPECT_LT(t.second, 61);
  EXPECT_LT(t.millisecond, 1000);
  EXPECT_LE(std::abs(t.utcOffsetMinutes), 14 * 60);
  const int64_t localSeconds = DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  const int64_t utcSeconds = localSeconds - t.utcOffsetMinutes * 60;
  const int64_t clock = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Local 02:00 with an offset of 120 minutes must give 00:00 UTC. The five seconds allow for the
  // time between the two clock readings.
  EXPECT_LE(std::abs(utcSeconds - clock), 5) << "local " << localSeconds << " offset " << t.utcOffsetMinutes;
}

}  // namespace
}  // namespace vela::os
