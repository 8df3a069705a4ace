#include "content/PortReservation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "content/PackagedRouter.h"
#include "router/RouterClient.h"
#include "support/ErrnoText.h"
#include "support/Folders.h"
#include "support/ReplacementFile.h"
#include "support/Resources.h"

namespace vela {
namespace {

bool RouterAnswers(const RouterInstallation& how) {
  return how.answers ? how.answers() : router::RouterClient::Answers();
}

// Runs systemctl with `args` in a clean environment and waits; the error names the command.
Status Systemctl(const RouterInstallation& how, const std::vector<std::string>& args) {
  std::vector<std::string> argv{how.systemctl};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {path, nullptr};
  pid_t pid = 0;
  std::string command = "systemctl";
  for (const std::string& a : args) command += " " + a;
  if (int rc = posix_spawn(&pid, how.systemctl.c_str(), nullptr, nullptr, raw.data(), env); rc != 0)
    return Error{command + ": " + ErrnoText(rc)};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{command + ": " + ErrnoText()};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error{command + " failed"};
  return Status::Ok();
}

// A folder for the installed files: made 0755 when missing; an existing one must be a real
// folder (no link) that only root can write to.
Status MakeSystemFolder(const std::string& path) {
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return Error{part + ": " + ErrnoText()};
    if (pos == std::string::npos) break;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error{path + ": " + ErrnoText()};
  if (!S_ISDIR(st.st_mode)) return Error{path + ": not a folder"};
  if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) return Error{path + ": writable by another user"};
  return Status::Ok();
}

Status InstallResource(const std::string& program, const char* resource, const std::string& target, mode_t mode) {
  std::optional<std::vector<uint8_t>> bytes = LoadResourceFromFile(program, resource, ResourceType::RawData);
  if (!bytes || bytes->empty()) return Error{std::string("this program carries no resource ") + resource};
  if (Status written = ReplaceFileContents(target, *bytes, mode, true); !written) return written;
  // The new file has the process's umask applied; the mode is set as asked.
  if (::chmod(target.c_str(), mode) != 0) return Error{target + ": " + ErrnoText()};
  return Status::Ok();
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error{path + ": " + ErrnoText()};
  return Status::Ok();
}

}  // namespace

bool IsUrlReserved(const RouterInstallation& how) { return RouterAnswers(how); }

Status ReserveUrl(const RouterInstallation& how) {
  if (RouterAnswers(how)) return Status::Ok();  // exists already
  // The router's package owns the router here; the package manager starts and updates it.
  if (PackagedRouterInstalled(how.root))
    return Error{
        "the router is installed by its package vela-http-router; start it with "
        "\"systemctl enable --now vela-http-router.socket\""};
  const std::string program = how.programPath.empty() ? CurrentProgram().path : how.programPath;
  const std::string binFolder = how.root + kRouterBinaryFolder;
  const std::string unitFolder = how.root + kUnitFolder;
  if (Status made = MakeSystemFolder(binFolder); !made) return made;
  if (Status made = MakeSystemFolder(unitFolder); !made) return made;
  if (Status s = InstallResource(program, kRouterBinaryResource, binFolder + "/" + kRouterBinaryName, 0755); !s)
    return s;
  if (Status s = InstallResource(program, kRouterSocketUnitResource, unitFolder + "/" + kRouterSocketUnit, 0644); !s)
    return s;
  if (Status s = InstallResource(program, kRouterServiceUnitResource, unitFolder + "/" + kRouterServiceUnit, 0644); !s)
    return s;

  if (Status s = Systemctl(how, {"daemon-reload"}); !s) return s;
  if (Status s = Systemctl(how, {"enable", "--now", kRouterSocketUnit}); !s) return s;
  // A router of an older protocol version may still run: it takes the new binary now.
  if (Status s = Systemctl(how, {"try-restart", kRouterServiceUnit}); !s) return s;

  const auto until = std::chrono::steady_clock::now() + how.startWait;
  while (!RouterAnswers(how)) {
    if (std::chrono::steady_clock::now() >= until) return Error{"the router was installed but does not answer"};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Status::Ok();
}

Status RemoveUrlReservation(const RouterInstallation& how) {
  const std::string binFolder = how.root + kRouterBinaryFolder;
  const std::string unitFolder = how.root + kUnitFolder;
  // Stopped first; units that are not loaded (removed already) are no error for the rest.
  // A packaged router's units have the same names: they stay enabled and running, and only
  // what a self-installation left behind goes.
  const bool packaged = PackagedRouterInstalled(how.root);
  Status stopped =
      packaged ? Status::Ok() : Systemctl(how, {"disable", "--now", kRouterSocketUnit, kRouterServiceUnit});
  for (const char* unit : {kRouterSocketUnit, kRouterServiceUnit}) {
    if (Status s = RemoveFile(unitFolder + "/" + unit); !s) return s;
  }
  if (Status s = Systemctl(how, {"daemon-reload"}); !s) return s;
  if (Status s = RemoveFile(binFolder + "/" + kRouterBinaryName); !s) return s;
  if (::rmdir(binFolder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY)
    return Error{binFolder + ": " + ErrnoText()};
  if (!stopped && RouterAnswers(how)) return stopped;
  return Status::Ok();
}

}  // namespace vela
