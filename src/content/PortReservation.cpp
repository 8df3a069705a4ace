#include "content/PortReservation.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "content/PackagedRouter.h"
#include "router/RouterClient.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/Folders.h"
#include "support/Gunzip.h"
#include "support/ReplacementFile.h"
#include "support/Resources.h"

namespace vela {
namespace {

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

// The version in the greeting of the router answering at `path`; nothing when none answers
// within a second or the answer is not a greeting.
std::optional<int> GreetingVersion(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (!fd.valid() || path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.data(), path.size());
  timeval limit{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  std::string line;
  char c;
  while (line.size() < router::kMaxLine && ::read(fd.get(), &c, 1) == 1 && c != '\n') line += c;
  return router::ParseGreeting(line);
}

// Whether a router that needs no installing answers: one of this protocol version or a
// newer one. An older program never puts its older router in place of a newer one.
bool RouterAnswers(const RouterInstallation& how) {
  if (how.answers) return how.answers();
  std::optional<int> version = GreetingVersion(how.socketPath);
  return version && *version >= router::kProtocolVersion;
}

// Sets the umask for the install and puts the caller's back at the end: elevation keeps the
// caller's umask, and with 027 or 077 the created folders and files would shut the router's
// own user out.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t old_;
};

// The user who asked for the elevation (pkexec names it); this process's own user otherwise.
uid_t CallingUser() {
  if (::getuid() == 0) {
    if (const char* text = std::getenv("PKEXEC_UID")) {
      char* end = nullptr;
      unsigned long uid = std::strtoul(text, &end, 10);
      if (end != text && *end == '\0' && uid < 0xffffffffUL) return static_cast<uid_t>(uid);
    }
  }
  return ::getuid();
}

// An open file or folder may be changed only by root (this process) or the calling user:
// owned by one of them and writable by neither its group nor others.
Status OnlyOwnerMayWrite(int fd, const std::string& what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error{what + ": " + ErrnoText()};
  if ((st.st_uid != ::geteuid() && st.st_uid != CallingUser()) || (st.st_mode & 022) != 0)
    return Error{what + ": writable by another user"};
  return Status::Ok();
}

// The folder `path` (under `root`, which is trusted as given), walked one component at a
// time from `root` without following links: each missing one is made 0755, each one must be
// a folder of this process's user (root) that nobody else may write to. The last one must
// not be writable by its group either. Returns the last folder open, so the files are
// written relative to it and no folder can be swapped in between.
// Without `create`, `missing` (when given) tells a folder that is not there from a refused one.
Result<UniqueFd> OpenSystemFolder(const std::string& root, const std::string& path, bool create,
                                  bool* missing = nullptr) {
  UniqueFd dir(::open(root.empty() ? "/" : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Error{(root.empty() ? "/" : root) + ": " + ErrnoText()};
  std::string walked = root;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return Error{path + ": not a plain path"};
    walked += "/" + part;
    if (create) {
      if (::mkdirat(dir.get(), part.c_str(), 0755) == 0) {
        if (::fchmodat(dir.get(), part.c_str(), 0755, 0) != 0) return Error{walked + ": " + ErrnoText()};
      } else if (errno != EEXIST) {
        return Error{walked + ": " + ErrnoText()};
      }
    }
    UniqueFd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      if (errno == ELOOP || errno == ENOTDIR) return Error{walked + ": not a folder (a link?)"};
      if (errno == ENOENT && missing != nullptr) *missing = true;
      return Error{walked + ": " + ErrnoText()};
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return Error{walked + ": " + ErrnoText()};
    const bool last = pos >= path.size();
    if (st.st_uid != ::geteuid() || (st.st_mode & (last ? 022 : 002)) != 0)
      return Error{walked + ": writable by another user"};
    dir = std::move(next);
  }
  return dir;
}

// Writes `bytes` as `name` in the open folder `dir`: a new file beside it, synced, then
// renamed over the old one, so a reader sees the old file or the whole new one.
Status WriteInFolder(int dir, const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes,
                     mode_t mode) {
  const std::string target = folder + "/" + name;
  const std::string temp = "." + name + ".new-" + std::to_string(::getpid());
  ::unlinkat(dir, temp.c_str(), 0);
  UniqueFd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out.valid()) return Error{target + ": " + ErrnoText()};
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error failed{target + ": " + ErrnoText()};
      ::unlinkat(dir, temp.c_str(), 0);
      return failed;
    }
    done += static_cast<size_t>(n);
  }
  // The mode as asked, whatever the umask.
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0 ||
      ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    Error failed{target + ": " + ErrnoText()};
    ::unlinkat(dir, temp.c_str(), 0);
    return failed;
  }
  ::fsync(dir);
  return Status::Ok();
}

Status RemoveIn(int dir, const std::string& folder, const char* name) {
  if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return Error{folder + "/" + name + ": " + ErrnoText()};
  return Status::Ok();
}

}  // namespace

bool IsUrlReserved(const RouterInstallation& how) { return RouterAnswers(how); }

Status ReserveUrl(const RouterInstallation& how) {
  UmaskScope mask(022);
  if (RouterAnswers(how)) return Status::Ok();  // exists already
  // The router's package owns the router here; the package manager starts and updates it.
  if (PackagedRouterInstalled(how.root))
    return Error{
        "the router is installed by its package vela-http-router; start it with "
        "\"systemctl enable --now vela-http-router.socket\""};

  // The resources come from the program's own file, opened once: the same file is read
  // whatever happens to its path meanwhile. A program file that someone other than root or
  // the caller may change could carry anything: refused.
  const std::string programPath = how.programPath.empty() ? "/proc/self/exe" : how.programPath;
  UniqueFd program(::open(programPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!program.valid()) return Error{programPath + ": " + ErrnoText()};
  char real[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(program.get());
  ssize_t len = ::readlink(link.c_str(), real, sizeof real - 1);
  if (len <= 0) return Error{programPath + ": " + ErrnoText()};
  const std::string programFile(real, static_cast<size_t>(len));
  if (Status s = OnlyOwnerMayWrite(program.get(), programFile); !s) return s;
  UniqueFd programFolder(::open(FolderOfPath(programFile).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!programFolder.valid()) return Error{FolderOfPath(programFile) + ": " + ErrnoText()};
  if (Status s = OnlyOwnerMayWrite(programFolder.get(), FolderOfPath(programFile)); !s) return s;

  struct Item {
    const char* resource;
    const char* name;
    mode_t mode;
    bool binary;
  };
  const Item items[] = {{kRouterBinaryResource, kRouterBinaryName, 0755, true},
                        {kRouterSocketUnitResource, kRouterSocketUnit, 0644, false},
                        {kRouterServiceUnitResource, kRouterServiceUnit, 0644, false}};
  std::vector<std::vector<uint8_t>> contents;
  for (const Item& item : items) {
    std::optional<std::vector<uint8_t>> bytes = LoadResourceFromFile(link, item.resource, ResourceType::RawData);
    if (!bytes || bytes->empty()) return Error{std::string("this program carries no resource ") + item.resource};
    if (!item.binary) {
      contents.push_back(std::move(*bytes));
      continue;
    }
    Result<std::vector<uint8_t>> binary = RouterBinaryFromResource(std::move(*bytes));
    if (!binary) return Error{binary.error()};
    contents.push_back(std::move(*binary));
  }

  auto binFolder = OpenSystemFolder(how.root, kRouterBinaryFolder, true);
  if (!binFolder) return Error{binFolder.error()};
  auto unitFolder = OpenSystemFolder(how.root, kUnitFolder, true);
  if (!unitFolder) return Error{unitFolder.error()};
  for (size_t i = 0; i < std::size(items); ++i) {
    const Item& item = items[i];
    int dir = item.binary ? binFolder->get() : unitFolder->get();
    const std::string folder = how.root + (item.binary ? kRouterBinaryFolder : kUnitFolder);
    if (Status s = WriteInFolder(dir, folder, item.name, contents[i], item.mode); !s) return s;
  }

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

Result<std::vector<uint8_t>> RouterBinaryFromResource(std::vector<uint8_t> resource) {
  Result<std::vector<uint8_t>> binary = GunzipIfCompressed(std::move(resource), kMaxRouterBinarySize);
  if (!binary) return Error{std::string("the resource ") + kRouterBinaryResource + " is damaged: " + binary.error()};
  return binary;
}

Status RemoveUrlReservation(const RouterInstallation& how) {
  UmaskScope mask(022);
  const std::string binFolder = how.root + kRouterBinaryFolder;
  const std::string unitFolder = how.root + kUnitFolder;
  // Stopped first; units that are not loaded (removed already) are no error for the rest.
  // A packaged router's units have the same names: they stay enabled and running, and only
  // what a self-installation left behind goes.
  const bool packaged = PackagedRouterInstalled(how.root);
  Status stopped =
      packaged ? Status::Ok() : Systemctl(how, {"disable", "--now", kRouterSocketUnit, kRouterServiceUnit});
  // The folders are walked as for the install, without links; one that is not there holds
  // nothing to remove.
  bool missing = false;
  if (auto units = OpenSystemFolder(how.root, kUnitFolder, false, &missing); units) {
    for (const char* unit : {kRouterSocketUnit, kRouterServiceUnit}) {
      if (Status s = RemoveIn(units->get(), unitFolder, unit); !s) return s;
    }
  } else if (!missing) {
    return Error{units.error()};
  }
  if (Status s = Systemctl(how, {"daemon-reload"}); !s) return s;
  std::string libexec = kRouterBinaryFolder;
  libexec = libexec.substr(0, libexec.rfind('/'));
  missing = false;
  if (auto bin = OpenSystemFolder(how.root, kRouterBinaryFolder, false, &missing); bin) {
    if (Status s = RemoveIn(bin->get(), binFolder, kRouterBinaryName); !s) return s;
    if (auto parent = OpenSystemFolder(how.root, libexec, false); parent) {
      const std::string last = binFolder.substr(binFolder.rfind('/') + 1);
      if (::unlinkat(parent->get(), last.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTEMPTY)
        return Error{binFolder + ": " + ErrnoText()};
    }
  } else if (!missing) {
    return Error{bin.error()};
  }
  if (!stopped && RouterAnswers(how)) return stopped;
  return Status::Ok();
}

}  // namespace vela
