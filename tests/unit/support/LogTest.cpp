// Log files: names and lines, size steps with zero fill, day and month change, several
// writers in one process, formatted messages. The same cases on every system;
// LogSystemTest.cpp has those that need a POSIX system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "TestUtil.h"
#include "os/ProgramFile.h"
#include "support/CodePage.h"
#include "support/Folders.h"
#include "support/Log.h"

namespace vela {
namespace {

using namespace logtest;
using test::ReadFileBytes;
using test::TempDir;

// Log paths are composed with the system's separator.
const std::string kSep(1, os::kPathSeparator);

// Runs TLogFile against a clock the test sets and a temporary folder, then compares the bytes on
// disk with those built by Line and FileOf. PutLog takes its time from the clock, chooses the file
// by day and number, and appends one stamped line; a line that does not fit fills the file with
// zero bytes and moves on to the next number. The tests prepare files before the first PutLog,
// because no file is opened until then. FormatLogMessage is also tested directly, without a file.
TEST(LogFile, WritesTimeStampedLinesIntoTheDaysFile) {
  TempDir dir;
  FakeClock clock;
  TLogFile log("App", dir.path(), clock.clock());
  EXPECT_EQ(-1, log.FileStream()) << "no file before the first line";
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));

  log.PutLog("hello");
  const std::string first = dir.path() + kSep + "log" + kSep + "2025-03" + kSep + "[App]2025-03-07(1).log";
  EXPECT_EQ(first, FileOf(dir, clock.now, 1));
  EXPECT_EQ("[10:20:30:456]hello\r\n", Text(ReadFileBytes(first)));
  EXPECT_NE(-1, log.FileStream());
  EXPECT_EQ("2025-03-07", log.CurrentDay());
  EXPECT_EQ(1, log.CurrentNumber());

  // The time goes back within the same day. The file is chosen by date and number, so the earlier
  // time still appends to file 1, and small fields are padded with zeros: 4 milliseconds become
  // 004.
  clock.now = {2025, 3, 7, 1, 2, 3, 4};
  log.PutLog("");
  log.PutLog("中文 text");
  // The empty message still produces a stamp and a line end. The last line is built with Line
  // because its non-ASCII text is converted to the system's code page, so its bytes cannot be
  // spelled out here.
  EXPECT_EQ("[10:20:30:456]hello\r\n[01:02:03:004]\r\n" + Line(clock.now, "中文 text"), Text(ReadFileBytes(first)));
}

TEST(LogFile, LineThatDoesNotFitFillsTheFileAndStartsTheNext) {
  // Room left in file 1 before the line, relative to the line's byte count.
  struct Case {
    const char* what;
    // The line has 14 + 29 + 2 = 45 bytes, so the cases leave 46, 45, 44 and 5 bytes of room. A
    // line that would end exactly at the maximum does not fit: a file must stay below the maximum
    // after a normal write.
    int roomMinusLine;
    bool fitsInFirst;
  };
  const Case cases[] = {
      {"room one byte more than the line", 1, true},
      {"room equal to the line", 0, false},
      {"room one byte less than the line", -1, false},
      {"line crosses the limit by far", -40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FakeClock clock;
    const std::string line = Line(clock.now, "a line that crosses the limit");
    const int64_t max = TLogFile::kDefaultMaxFileSize;
    const int64_t room = static_cast<int64_t>(line.size()) + c.roomMinusLine;
    // The file must exist before the first PutLog, so that the writer starts in a nearly full file
    // 1 and a single line decides the case.
    MakeFile(FileOf(dir, clock.now, 1), static_cast<size_t>(max - room));

    TLogFile log("App", dir.path(), clock.clock());
    log.PutLog("a line that crosses the limit");
    const std::string firstFile = Text(ReadFileBytes(FileOf(dir, clock.now, 1)));
    if (c.fitsInFirst) {
      // The file held max - 46 bytes and gained 45, which leaves it one byte below the maximum,
      // the largest size a fitting line can produce.
      EXPECT_EQ(static_cast<size_t>(max - 1), firstFile.size());
      EXPECT_EQ(line, firstFile.substr(firstFile.size() - line.size()));
      EXPECT_FALSE(std::filesystem::exists(FileOf(dir, clock.now, 2)));
      EXPECT_EQ(1, log.CurrentNumber());
    } else {
      // A fatal check, because the substr and index expressions below count back from the end and
      // need a file of this size.
      ASSERT_EQ(static_cast<size_t>(max), firstFile.size()) << "file 1 is filled to exactly the maximum";
      EXPECT_EQ(std::string(static_cast<size_t>(room), '\0'), firstFile.substr(firstFile.size() - room));
      // The byte just before the fill is still the last one of the prepared content, so the zeros
      // start at the old end and overwrite nothing.
      EXPECT_EQ('a', firstFile[firstFile.size() - room - 1]);
      EXPECT_EQ(line, Text(ReadFileBytes(FileOf(dir, clock.now, 2))));
      EXPECT_EQ(2, log.CurrentNumber());
    }
  }
}

TEST(LogFile, SizeStepsAcrossManyWrites) {
  TempDir dir;
  FakeClock clock;
  TLogFile log("App", dir.path(), clock.clock());
  // 256 is the smallest maximum that SetMaxFileSize accepts, which keeps the expected contents
  // short.
  log.SetMaxFileSize(256);
  // Every line is 14 + 14 + 2 = 30 bytes: eight fit below 256, the ninth leaves 16 bytes of room.
  for (int i = 0; i < 20; ++i) log.PutLog("message " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "....");
  std::vector<std::string> lines;
  // The numbers are padded to two digits so that the lines have equal length and the same count
  // fits into each full file.
  for (int i = 0; i < 20; ++i)
    lines.push_back(Line(clock.now, "message " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "...."));
  auto join = [&](int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += lines[static_cast<size_t>(i)];
    return s;
  };
  EXPECT_EQ(join(0, 8) + std::string(16, '\0'), Text(ReadFileBytes(FileOf(dir, clock.now, 1))));
  EXPECT_EQ(join(8, 16) + std::string(16, '\0'), Text(ReadFileBytes(FileOf(dir, clock.now, 2))));
  // The fill is written only when a following line does not fit. Twenty lines split into 8, 8 and
  // 4, so file 3 ends after 120 bytes without zeros.
  EXPECT_EQ(join(16, 20), Text(ReadFileBytes(FileOf(dir, clock.now, 3))));
  EXPECT_EQ(3, log.CurrentNumber());
}

TEST(LogFile, LineLongerThanTheMaximumGoesWholeIntoTheNextFile) {
  TempDir dir;
  FakeClock clock;
  TLogFile log("App", dir.path(), clock.clock());
  log.SetMaxFileSize(256);
  log.PutLog("short");
  // With stamp and line end this makes 316 bytes, more than any file may hold at a maximum of 256.
  // The line is neither cut nor split; it only moves to a fresh file.
  const std::string longMessage(300, 'L');
  log.PutLog(longMessage);
  log.PutLog("after");
  const std::string first = Line(clock.now, "short");
  // "short" takes 14 + 5 + 2 = 21 bytes, so 235 zero bytes bring file 1 to the maximum.
  EXPECT_EQ(first + std::string(256 - first.size(), '\0'), Text(ReadFileBytes(FileOf(dir, clock.now, 1))));
  EXPECT_EQ(Line(clock.now, longMessage), Text(ReadFileBytes(FileOf(dir, clock.now, 2))));
  // File 2 is over the maximum now: the next line gets a file of its own, file 2 no fill.
  EXPECT_EQ(Line(clock.now, "after"), Text(ReadFileBytes(FileOf(dir, clock.now, 3))));
}

TEST(LogFile, NewDayStartsAtNumberOneInItsMonthFolder) {
  TempDir dir;
  FakeClock clock;
  const LocalTime lastOfMarch{2025, 3, 31, 23, 59, 59, 999};
  const LocalTime firstOfApril{2025, 4, 1, 0, 0, 0, 0};
  const LocalTime secondOfApril{2025, 4, 2, 8, 0, 0, 0};
  // Forces the writer to number 2 on the last day of March. Without it, the return to number 1 in
  // April could not be told from a number that never changed.
  MakeFile(FileOf(dir, lastOfMarch, 1), TLogFile::kDefaultMaxFileSize);  // a full file earlier that day

  clock.now = lastOfMarch;
  TLogFile log("App", dir.path(), clock.clock());
  log.PutLog("before midnight");
  EXPECT_EQ(Line(lastOfMarch, "before midnight"), Text(ReadFileBytes(FileOf(dir, lastOfMarch, 2))));

  // One millisecond later by the clock. The log object stays the same, so the next PutLog itself
  // has to notice the new date and change folder and number.
  clock.now = firstOfApril;
  log.PutLog("after midnight");
  EXPECT_EQ(dir.path() + kSep + "log" + kSep + "2025-04" + kSep + "[App]2025-04-01(1).log",
            FileOf(dir, firstOfApril, 1));
  EXPECT_EQ("[00:00:00:000]after midnight\r\n", Text(ReadFileBytes(FileOf(dir, firstOfApril, 1))));
  // The change of day leaves the old file as it was: no zero fill, unlike a change caused by size.
  EXPECT_EQ(Line(lastOfMarch, "before midnight"), Text(ReadFileBytes(FileOf(dir, lastOfMarch, 2))));

  // A second change of day within the same month, where the month folder already exists.
  clock.now = secondOfApril;
  log.PutLog("next day");
  EXPECT_EQ(Line(secondOfApril, "next day"), Text(ReadFileBytes(FileOf(dir, secondOfApril, 1))));
  EXPECT_EQ("2025-04-02", log.CurrentDay());
  EXPECT_EQ(1, log.CurrentNumber());
}

TEST(LogFile, StartAppendsToTheFirstFileBelowTheMaximum) {
  TempDir dir;
  FakeClock clock;
  MakeFile(FileOf(dir, clock.now, 1), TLogFile::kDefaultMaxFileSize);
  MakeFile(FileOf(dir, clock.now, 2), 10, 'b');
  MakeFile(FileOf(dir, clock.now, 3), 5, 'c');
  // File 1 is full and file 2 has room, so file 2 is taken although file 3 exists and has room
  // too. The search goes up from number 1 and does not continue at the highest number.
  TLogFile log("App", dir.path(), clock.clock());
  log.PutLog("x");
  EXPECT_EQ(std::string(10, 'b') + Line(clock.now, "x"), Text(ReadFileBytes(FileOf(dir, clock.now, 2))));
  EXPECT_EQ(std::string(5, 'c'), Text(ReadFileBytes(FileOf(dir, clock.now, 3))));
}

TEST(LogFile, TwoWritersInOneProcessUseDifferentFiles) {
  TempDir dir;
  FakeClock clock;
  // Held by pointer so that this writer can be destroyed, and its file closed, while b still has
  // its own file open.
  auto a = std::make_unique<TLogFile>("App", dir.path(), clock.clock());
  TLogFile b("App", dir.path(), clock.clock());
  // The order of these two calls decides the numbers, since a file is chosen with the first line
  // and not in the constructor. File 1 has plenty of room, but b passes over it because a holds
  // it.
  a->PutLog("from a");
  b.PutLog("from b");
  EXPECT_EQ(1, a->CurrentNumber());
  EXPECT_EQ(2, b.CurrentNumber());
  EXPECT_EQ(Line(clock.now, "from a"), Text(ReadFileBytes(FileOf(dir, clock.now, 1))));
  EXPECT_EQ(Line(clock.now, "from b"), Text(ReadFileBytes(FileOf(dir, clock.now, 2))));

  // Once a's file is closed, a new writer takes file 1 again.
  a.reset();
  // b still holds file 2. The new writer appends to file 1, after the line that a left there.
  TLogFile c("App", dir.path(), clock.clock());
  c.PutLog("from c");
  EXPECT_EQ(1, c.CurrentNumber());
  EXPECT_EQ(Line(clock.now, "from a") + Line(clock.now, "from c"), Text(ReadFileBytes(FileOf(dir, clock.now, 1))));
}

TEST(LogFile, ConcurrentWritersNeverSplitOrInterleaveLines) {
  TempDir dir;
  FakeClock clock;
  TLogFile log("App", dir.path(), clock.clock());
  // The 1200 lines have 31 to 33 bytes each, about 39 KB in all, so the threads pass through
  // roughly ten files and the change of file is tested under contention too.
  log.SetMaxFileSize(4096);
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.PutLog("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();

  const std::regex lineForm(R"(\[10:20:30:456\]thread (\d) line (\d+))");
  std::vector<int> nextOf(kThreads, 0);
  int total = 0;
  // Read after the joins, when no writer can move the number any more. It is the number of the
  // last file, the only one without fill.
  const int files = log.CurrentNumber();
  for (int n = 1; n <= files; ++n) {
    std::string content = Text(ReadFileBytes(FileOf(dir, clock.now, n)));
    if (n < files) {
      EXPECT_EQ(4096u, content.size()) << "file " << n;
      // Removes the zero fill. If a file held nothing but zeros, find_last_not_of would return
      // npos, npos + 1 wraps to 0, and the emptied content would fail the size check below.
      content.erase(content.find_last_not_of('\0') + 1);
    }
    ASSERT_GE(content.size(), 2u);
    ASSERT_EQ("\r\n", content.substr(content.size() - 2)) << "file " << n << " ends inside a line";
    size_t pos = 0;
    while (pos < content.size()) {
      // The content is known to end with a line end, so this search finds one for every position
      // before the end.
      size_t end = content.find("\r\n", pos);
      std::smatch m;
      // The line needs a variable of its own, since the match results keep iterators into it.
      std::string line = content.substr(pos, end - pos);
      ASSERT_TRUE(std::regex_match(line, m, lineForm)) << "file " << n << ": [" << line << "]";
      const int t = std::stoi(m[1]);
      // nextOf is kept across the files, so each thread's numbers must run 0, 1, 2 and on without
      // a gap. A lost, doubled or swapped line shows here.
      EXPECT_EQ(nextOf[static_cast<size_t>(t)], std::stoi(m[2])) << "lines of thread " << t << " out of order";
      nextOf[static_cast<size_t>(t)] = std::stoi(m[2]) + 1;
      ++total;
      pos = end + 2;
    }
  }
  // Catches lines missing at the end of a thread, which the running numbers above cannot reveal.
  EXPECT_EQ(kThreads * kLines, total);
}

TEST(LogFile, MaxFileSizeAcceptsOnlyItsRange) {
  struct Case {
    int32_t value;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {256, nullptr},
      {104857600, nullptr},
      {5000, nullptr},
      {255, "Set MaxFileSize(255) is Error!"},
      {104857601, "Set MaxFileSize(104857601) is Error!"},
      {0, "Set MaxFileSize(0) is Error!"},
      {-1, "Set MaxFileSize(-1) is Error!"},
  };
  // The folder need not exist: no line is written, so no file is opened.
  TLogFile log("App", "/nonexistent/", NowLocal);
  EXPECT_EQ(1048576, log.MaxFileSize());
  for (const Case& c : cases) {
    // Taken anew for each case, because accepted values change it. The refused ones follow 5000
    // and must leave that value in place.
    const int32_t before = log.MaxFileSize();
    if (c.error == nullptr) {
      EXPECT_NO_THROW(log.SetMaxFileSize(c.value)) << c.value;
      EXPECT_EQ(c.value, log.MaxFileSize());
    } else {
      // Caught by hand instead of with EXPECT_THROW, so that the message can be compared as well.
      try {
        log.SetMaxFileSize(c.value);
        ADD_FAILURE() << "accepted " << c.value;
      } catch (const std::out_of_range& e) {
        EXPECT_STREQ(c.error, e.what());
      }
      EXPECT_EQ(before, log.MaxFileSize()) << "size unchanged after " << c.value;
    }
  }
}

TEST(LogFile, TagProperty) {
  TLogFile log("First", "/nonexistent/", NowLocal);
  EXPECT_EQ("First", log.Tag());
  log.SetTag("Second");
  EXPECT_EQ("Second", log.Tag());
  TLogFile program;
  EXPECT_EQ(CurrentProgram().fileName, program.Tag()) << "the plain constructor takes the file name with extension";
}

TEST(FormatLogMessage, FormatsOrNamesThePlaceholder) {
  struct Case {
    std::string format;
    std::vector<LogArg> args;
    std::string expected;  // the text, or the error text when `fails`
    bool fails;
  };
  // Passes a named variable as an argument, beside the literals used in the other cases.
  const int value = 42;
  // Rules these rows fix: hexadecimal digits are upper case; %u shows -1 as an unsigned 64-bit
  // number; %f without a precision gives two decimals, and %n adds thousands separators; a
  // precision pads integers with zeros (7 to 007) but cuts strings. An integer is not accepted for
  // %f, nor a number for %s. An error names the placeholder as far as it was read, so a percent
  // sign at the end gives '%'.
  const std::vector<Case> cases = {
      {"plain", {}, "plain", false},
      {"%d items", {5}, "5 items", false},
      {"%s:%d", {"a", -3}, "a:-3", false},
      {"[%5d|%-5s|%.3d]", {7, "ab", 7}, "[    7|ab   |007]", false},
      {"%x %X", {255, uint64_t{4096}}, "FF 1000", false},
      {"%u", {-1}, "18446744073709551615", false},
      {"%.2f %f", {3.14159, 2.0}, "3.14 2.00", false},
      {"%n", {1234567.891}, "1,234,567.89", false},
      {"%.3s", {std::string("abcdef")}, "abc", false},
      {"100%%", {}, "100%", false},
      {"%p", {static_cast<const void*>(nullptr)}, "0000000000000000", false},
      {"%s", {std::string_view("view")}, "view", false},
      {"%d", {value}, "42", false},
      {"%d", {"text"}, "Format '%d' invalid or incompatible with argument", true},
      {"%s", {1}, "Format '%s' invalid or incompatible with argument", true},
      {"%f", {1}, "Format '%f' invalid or incompatible with argument", true},
      {"%s and %s", {"one"}, "No argument for format '%s'", true},
      {"%q", {1}, "Format '%q' invalid or incompatible with argument", true},
      {"ends with %", {}, "Format '%' invalid or incompatible with argument", true},
      {"%-", {1}, "Format '%-' invalid or incompatible with argument", true},
  };
  for (const Case& c : cases) {
    Result<std::string> r = FormatLogMessage(c.format, c.args);
    // Fatal, because the next line reads the value or the error according to c.fails, which must
    // agree with what the result holds.
    ASSERT_EQ(!c.fails, r.ok()) << "[" << c.format << "]" << (r.ok() ? r.value() : r.error());
    EXPECT_EQ(c.expected, c.fails ? r.error() : r.value()) << "[" << c.format << "]";
  }
}

TEST(LogFile, FormattedPutLogFallsBackToTheFormatAndTheError) {
  TempDir dir;
  FakeClock clock;
  TLogFile log("App", dir.path(), clock.clock());
  log.PutLog("%s has %d files", "folder", 3);
  // The argument has the wrong kind. The message is not lost: the line carries the unformatted
  // text, a marker and the error from FormatLogMessage.
  log.PutLog("%d apples", "many");
  log.PutLog("100% plain");  // no arguments: written as it is
  EXPECT_EQ(Line(clock.now, "folder has 3 files") +
                Line(clock.now, "%d apples::Format错误:Format '%d' invalid or incompatible with argument") +
                Line(clock.now, "100% plain"),
            Text(ReadFileBytes(FileOf(dir, clock.now, 1))));
}

}  // namespace
}  // namespace vela
