// Windows: the moment as UTC and as the local time of the system's time zone with its
// daylight saving rules (SystemTimeToTzSpecificLocalTime), and their difference.
#include "features/LocalTimeOffset.h"

#include <windows.h>

namespace vela {

namespace {

constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns units

long long FileTimeTicks(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!SystemTimeToFileTime(&time, &file)) return 0;
  return static_cast<long long>((static_cast<unsigned long long>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

}  // namespace

long UtcOffsetSecondsAt(std::time_t moment) {
  const long long ticks = static_cast<long long>(moment) * 10000000LL + kUnixEpochAsFileTime;
  FILETIME file{static_cast<DWORD>(ticks & 0xFFFFFFFF),
                static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&file, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  return static_cast<long>((FileTimeTicks(local) - FileTimeTicks(utc)) / 10000000LL);
}

}  // namespace vela
