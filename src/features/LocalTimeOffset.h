// The local clock's distance from UTC at a moment (daylight saving time included), for
// times kept as local date-time values.
#pragma once

#include <ctime>

namespace vela {

// Local time minus UTC at `moment`, in seconds.
long UtcOffsetSecondsAt(std::time_t moment);

}  // namespace vela
