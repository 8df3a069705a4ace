/*
 * Reads the clock once as UTC and derives both the local fields and the offset from that reading,
 * so they agree.
 */
#include "os/Clock.h"

#include <windows.h>

namespace vela::os {

LocalClockTime LocalNow() {
  FILETIME utcFile{};
  ::GetSystemTimePreciseAsFileTime(&utcFile);
  FILETIME localFile{};
  ::FileTimeToLocalFileTime(&utcFile, &localFile);
  SYSTEMTIME local{};
  ::FileTimeToSystemTime(&localFile, &local);
  // Joins the 32-bit halves so that times can be subtracted: two hours ahead of UTC is
  // 72,000,000,000 ticks, which gives 120 minutes.
  const auto ticks = [](const FILETIME& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  LocalClockTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  t.millisecond = local.wMilliseconds;
  // 100-nanosecond ticks between local and UTC time.
  t.utcOffsetMinutes = static_cast<int>((ticks(localFile) - ticks(utcFile)) / (10'000'000LL * 60));
  return t;
}

}  // namespace vela::os
