// Helpers of the log file tests (LogTest.cpp on every system, LogSystemTest.cpp on POSIX
// systems): a clock the test sets, the bytes of one line, the names of the day's files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "support/CodePage.h"
#include "support/Log.h"

namespace vela::logtest {

struct FakeClock {
  LocalTime now{2025, 3, 7, 10, 20, 30, 456};
  LogClock clock() {
    return [this] { return now; };
  }
};

inline std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

inline std::string TimeStamp(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d:%03d]", t.hour, t.minute, t.second, t.millisecond);
  return buf;
}

// The bytes PutLog writes for one message at time t.
inline std::string Line(const LocalTime& t, const std::string& msg) { return Utf8ToAnsi(TimeStamp(t) + msg + "\r\n"); }

inline std::string FileOf(const test::TempDir& dir, const LocalTime& day, int number, const std::string& tag = "App") {
  return TLogFile::FileNameFor(dir.path(), tag, day, number);
}

inline void MakeFile(const std::string& path, size_t size, char fill = 'a') {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string content(size, fill);
  test::WriteFileBytes(path, content.data(), content.size());
}

}  // namespace vela::logtest
