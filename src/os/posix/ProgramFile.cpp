/*
 * Finds the program through procfs and the settings root through the environment.
 */
#include "os/ProgramFile.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vela::os {

std::string ProgramFilePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminator, so the returned count sets the string's length.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string AppDataRoot() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

}  // namespace vela::os
