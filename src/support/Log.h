// Log files beside the executable: log/YYYY-MM/[tag]YYYY-MM-DD(n).log, one or more files
// a day, each capped in size. Any thread may write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vela {

// Local wall-clock time broken down, as the log needs it.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
using LogClock = std::function<LocalTime()>;
LocalTime NowLocal();

class TLogFile;

// Appends Msg as one time-stamped line to the global log object when Enabled is true.
void WriteLog(const std::string& Msg, bool Enabled);

// The global log object (tag: program file name without extension); created on first use.
TLogFile* GlobalLog();

}  // namespace vela
