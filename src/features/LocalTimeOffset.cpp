/*
 * Reads the offset from localtime_r's tm_gmtoff, which is positive east of Greenwich.
 */
#include "features/LocalTimeOffset.h"

namespace vela {

long UtcOffsetSecondsAt(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return local.tm_gmtoff;
}

}  // namespace vela
