/*
 * Checks the disk for the router's binary below a given root.
 */
#include "content/PackagedRouter.h"

#include <sys/stat.h>

#include "content/PortReservation.h"

namespace vela {

bool PackagedRouterInstalled(const std::string& root) {
  const std::string binary = root + kPackagedRouterFolder + "/" + kRouterBinaryName;
  struct stat st {};
  // A link to a regular file counts; a failed stat gives false.
  return ::stat(binary.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vela
