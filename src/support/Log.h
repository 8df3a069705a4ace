// Log files beside the executable: log/YYYY-MM/[tag]YYYY-MM-DD(n).log, one or more files
// a day, each capped in size. Any thread may write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "support/FileIo.h"
#include "support/LogFormat.h"
#include "support/Result.h"

namespace vela {

// Local wall-clock time broken down, as the log needs it.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
using LogClock = std::function<LocalTime()>;
LocalTime NowLocal();

class TLogFile {
 public:
  static constexpr int32_t kDefaultMaxFileSize = 1048576;
  static constexpr int32_t kMinMaxFileSize = 256;
  static constexpr int32_t kMaxMaxFileSize = 104857600;
  static constexpr int kNumberLimit = 2000;  // sequence numbers run from 1 to 1999

  // Tag: the program's file name with its extension; files beside the program.
  TLogFile();
  // The given tag; files beside the program; no file is opened yet.
  explicit TLogFile(std::string ATag);
  // The given tag, program folder (the log folder goes inside it) and clock.
  TLogFile(std::string ATag, std::string programFolder, LogClock clock);
  // Waits up to 5000 ms for a write in progress, then closes the open file.
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Writes "[hh:mm:ss:zzz]" + Msg + CR LF (in the ANSI code page) to the current file.
  // The message is lost when the lock cannot be taken within 3000 ms or no file can be
  // opened; an error while writing to an open file is thrown as std::system_error.
  void PutLog(const std::string& Msg);
  // Formats MsgFmt with the arguments (FormatLogMessage) and writes the result; when the
  // formatting fails, writes MsgFmt + "::Format错误:" + the error text.
  void PutLog(const std::string& MsgFmt, std::initializer_list<LogArg> Args);
  template <class A, class... More>
  void PutLog(const std::string& MsgFmt, A&& first, More&&... more) {
    PutLog(MsgFmt, {LogArg(std::forward<A>(first)), LogArg(std::forward<More>(more))...});
  }

  int32_t MaxFileSize() const;
  // Accepts 256..104857600; otherwise throws std::out_of_range("Set MaxFileSize(<v>) is
  // Error!") and keeps the size.
  void SetMaxFileSize(int32_t value);
  std::string Tag() const;
  void SetTag(std::string value);
  // The open file's descriptor, -1 when none is open.
  int FileStream() const;
  // Day "YYYY-MM-DD" and sequence number of the open file ("" and 0 before the first).
  std::string CurrentDay() const;
  int CurrentNumber() const;

  // Path of the log file for a day and number below programFolder.
  static std::string FileNameFor(const std::string& programFolder, const std::string& tag, const LocalTime& day,
                                 int number);

 private:
  void OpenCurrentFile(const LocalTime& now);
  void CloseFile();
  void Append(const char* data, size_t size);

  int32_t FMaxFileSize = kDefaultMaxFileSize;
  mutable std::timed_mutex FCS_FileStream;
  std::string FTag;
  std::string Curr_sYMD;
  int32_t Curr_No = 0;
  UniqueFd Curr_FileStream;
  std::string Curr_Path;
  std::string programFolder_;
  LogClock clock_;
  std::string refusedFolder_;  // the log folder last refused, reported once
};

// Appends Msg as one time-stamped line to the global log object when Enabled is true.
void WriteLog(const std::string& Msg, bool Enabled);

// A budget of log lines for messages that outside input can cause at will (say, one per
// request): at most `burst` lines at once, then one more per `refill`, so a flood of such
// requests cannot fill the disk. Any thread may call it.
class LogRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  LogRateLimit(int burst, Clock::duration refill) : burst_(burst), refill_(refill) {}
  // True when a line may be written at `now`. When lines were held back since the last one
  // let through, `heldBack` (when given) receives their number, else 0.
  bool Allow(Clock::time_point now, uint64_t* heldBack = nullptr);

 private:
  std::mutex mutex_;
  const int burst_;
  const Clock::duration refill_;
  int tokens_ = -1;  // -1: not started
  Clock::time_point last_;
  uint64_t held_ = 0;
};

// The global log object (tag: program file name without extension); created on first use.
TLogFile* GlobalLog();

// The global log's tag for a program file name: the name without its extension.
std::string GlobalLogTag(const std::string& programFileName);

}  // namespace vela
