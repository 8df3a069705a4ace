// The wall clock in local time, to the millisecond.
#pragma once

#include <cstdint>

namespace vela::os {

struct LocalClockTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utcOffsetMinutes = 0;  // local time minus UTC
};

LocalClockTime LocalNow();

}  // namespace vela::os
