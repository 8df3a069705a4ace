/*
 * Runs programs from an argument vector, either waiting for the exit code or returning once the
 * child has started. Both ways use the same pointer array and the same rule for the PATH lookup.
 */
#include "platform/gtk/GtkProcessLauncher.h"

#include <glib.h>
#include <sys/wait.h>

namespace vela::gtk {

namespace {

// The pointers borrow the strings of `argv`, which must outlive the result unchanged. GLib expects
// the closing null.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
  std::vector<char*> result;
  for (const std::string& arg : argv) result.push_back(const_cast<char*>(arg.c_str()));
  result.push_back(nullptr);
  return result;
}

// Reads argv[0], so callers turn away an empty vector first.
GSpawnFlags FlagsFor(const std::vector<std::string>& argv) {
  // A bare program name is looked up in PATH; a path is used as it is.
  return argv[0].find('/') == std::string::npos ? G_SPAWN_SEARCH_PATH : G_SPAWN_DEFAULT;
}

int RunAndWaitImpl(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args = ArgvOf(argv);
  gint waitStatus = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, FlagsFor(argv), nullptr, nullptr, nullptr, nullptr, &waitStatus,
                    &error)) {
    return -1;
  }
  // A child ended by a signal has no exit code. Real codes are 0 to 255, so -1 stays distinct.
  if (!WIFEXITED(waitStatus)) return -1;
  return WEXITSTATUS(waitStatus);
}

}  // namespace

int GtkProcessLauncher::RunAndWait(const std::vector<std::string>& argv) { return RunAndWaitImpl(argv); }

bool GtkProcessLauncher::Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args = ArgvOf(argv);
  g_autoptr(GError) error = nullptr;
  return g_spawn_async(nullptr, args.data(), nullptr, FlagsFor(argv), nullptr, nullptr, nullptr, &error);
}

}  // namespace vela::gtk
