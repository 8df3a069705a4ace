/*
 * Builds an installable package: a deb, an rpm or an MSI of a packed program, or a deb or rpm of
 * the router found in a shell's resources. RunBundle turns arguments into a request and Bundle
 * hands it to one of three builders; the Linux ones fill a stage tree in a scratch folder for
 * BuildDeb or BuildRpm, the MSI one writes a source for wixl. Tools run one at a time through
 * RunTool and share two output files. A package grows under a hidden name and is renamed last. An
 * interruption travels through two globals, and destructors then clean up.
 */
#include "pack/Bundle.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "build_settings.h"
#include "content/PortReservation.h"
#include "pack/BundleMsi.h"
#include "pack/OptionEncoder.h"
#include "pack/PayloadWriter.h"
#include "pack/ResourceWriter.h"
#include "router/RouterProtocol.h"
#include "startup/JsonObject.h"
#include "startup/OptionBlob.h"
#include "support/ApplicationId.h"
#include "support/Base64.h"
#include "support/CodePage.h"
#include "support/ErrnoText.h"
#include "support/ReplacementFile.h"
#include "support/Resources.h"

extern char** environ;

namespace vela::pack {
namespace fs = std::filesystem;
namespace {

// Used for the deb only. The rpm recipe in BundleProgram names the matching plugins by their rpm
// package names, so a change here usually needs one there.
constexpr char kMediaRecommends[] = "gstreamer1.0-plugins-good, gstreamer1.0-libav";
// CheckRequestTexts looks at the summary of the request, not at this default, so the text itself
// has to stay a single line of at most 80 bytes.
constexpr char kDefaultSummary[] = "Web application that runs in a desktop window";

// What an interruption (SIGINT, SIGTERM, SIGHUP) sets, read by every long step.
volatile sig_atomic_t g_interruptSignal = 0;
// The process group of the tool running now (0: none), ended by an interruption.
volatile sig_atomic_t g_toolGroup = 0;

// RemoveLeftovers recognises scratch folders by this prefix alone. After a change of it, folders
// left under the old name are no longer found.
constexpr char kScratchPrefix[] = "vela-bundle-";
// In each scratch folder: a file locked for as long as its run (or a tool it started) lives,
// and the path of the partial package that run may be writing.
constexpr char kLockFile[] = "lock";
// Written by PartialPackage and read back by RemoveLeftovers: one path on one line.
constexpr char kPartialFile[] = "partial";

// Turns the signal flag into an error that long steps can return. The flag is read once into a
// local, so the test and the text speak of the same signal. sigabbrev_np gives "INT" for SIGINT,
// which makes "interrupted by SIGINT"; for a number it doesn't know it gives null, and the number
// is shown instead.
Status Interrupted() {
  const int signal = g_interruptSignal;
  if (signal == 0) return Status::Ok();
  const char* name = sigabbrev_np(signal);
  return Error{std::string("interrupted by ") +
               (name ? std::string("SIG") + name : "signal " + std::to_string(signal))};
}

// The folder for scratch folders: $TMPDIR when it is a plain path (rpm's macros and its build
// scripts see the paths below it), else /tmp.
std::string ScratchRoot() {
  // An unset, empty or relative TMPDIR gives /tmp.
  const char* tmp = std::getenv("TMPDIR");
  if (!tmp || tmp[0] != '/') return "/tmp";
  // One character outside letters, digits and "/._+-" rejects the whole path: "/data/tmp-1" is
  // used, while "/data/my tmp" falls back to /tmp because of its space.
  for (const char* c = tmp; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && std::strchr("/._+-", *c) == nullptr) return "/tmp";
  return tmp;
}

// A scratch folder removed with everything in it when the object goes. It holds the lock of
// its run: the descriptor is inherited by the tools the run starts, so a tool that outlives a
// killed run keeps its folder from being taken for a leftover.
class TempFolder {
 public:
  // mkdtemp replaces the six X in place and creates the folder for this user only. When it fails,
  // path_ stays empty, ok() is false and errno still tells Bundle the reason.
  TempFolder() {
    std::string pattern = ScratchRoot() + "/" + kScratchPrefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    path_ = pattern;
    // Opened without O_CLOEXEC, so that spawned tools inherit the descriptor. A flock belongs to
    // the open file and not to the process, so it lasts until the last inherited copy is closed.
    lock_ = open((path_ + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (lock_ >= 0) flock(lock_, LOCK_EX);
  }
  ~TempFolder() {
    // The folder goes first and the lock last. In the other order, another run could find the lock
    // free and start to remove the same folder.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
    if (lock_ >= 0) close(lock_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;
};

// A package being written as a hidden ".<file>.part" beside its final name: removed unless
// it was renamed into place, and named in the scratch folder for the next run should this
// one be killed.
class PartialPackage {
 public:
  // The path is recorded before the package file exists, so a run killed at any later moment
  // leaves a name for RemoveLeftovers to follow. The record is overwritten each time, so a scratch
  // folder names one partial package at most.
  PartialPackage(std::string path, const std::string& scratch) : path_(std::move(path)) {
    std::ofstream(scratch + "/" + kPartialFile, std::ios::trunc) << path_ << "\n";
  }
  ~PartialPackage() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  PartialPackage(const PartialPackage&) = delete;
  PartialPackage& operator=(const PartialPackage&) = delete;
  const std::string& path() const { return path_; }
  // The partial file lies in the target's own folder, so the rename stays on one file system and
  // replaces an older package in a single step. Only on success is path_ cleared, which keeps the
  // destructor from deleting; after a failure the destructor removes the partial file.
  Status MoveTo(const std::string& target) {
    if (rename(path_.c_str(), target.c_str()) != 0) return Error{SystemError("cannot write", target)};
    path_.clear();
    return Status::Ok();
  }

 private:
  std::string path_;
};

// Which Debian package brings each tool, for the error when it is missing.
struct ToolHome {
  const char* tool;
  const char* debPackage;
};
constexpr ToolHome kToolHomes[] = {
    {"dpkg-deb", "dpkg"},
    {"dpkg-shlibdeps", "dpkg-dev"},
    {"dpkg", "dpkg"},
    {"objcopy", "binutils"},
    {"rpmbuild", "rpm"},
    {"rpm", "rpm"},
    {"pkg-config", "pkg-config"},
    {"lintian", "lintian"},
    {"desktop-file-validate", "desktop-file-utils"},
    {"appstreamcli", "appstream"},
    {"wixl", "wixl"},
};

// Walks PATH the way a shell does and returns the first executable match, or an empty string.
// Empty entries, which a shell would take as the current folder, are skipped, so a tool is not
// picked up from there by accident. An unset or empty PATH counts as /usr/bin:/bin.
std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path && *path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// For tools the package can't be built without; steps that can do without a tool call FindTool and
// go on. A tool missing from kToolHomes is reported with its own name as the package name.
Result<std::string> RequireTool(const std::string& name) {
  std::string path = FindTool(name);
  if (!path.empty()) return path;
  std::string package = name;
  for (const ToolHome& home : kToolHomes)
    if (name == home.tool) package = home.debPackage;
  return Error{name + " is not installed; install the package " + package + " (apt-get install " + package + ")"};
}

// The exit code follows the shell's habit for a tool ended by a signal: 128 plus the signal
// number, so SIGKILL (9) shows as 137.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A file that can't be opened reads as empty. RemoveLeftovers relies on this for scratch folders
// that never recorded a partial package.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `argv` (argv[0] a full path) in `cwd`, its output and errors into files of `scratch`,
// and waits. No shell: every argument reaches the tool as it is.
// `extraEnv` ("NAME=value") is added to the tool's environment.
Result<ToolRun> RunTool(const std::vector<std::string>& argv, const std::string& cwd, const std::string& scratch,
                        const std::vector<std::string>& extraEnv = {}) {
  // Both files are truncated by the next run, so the texts are read into the result before this
  // function returns, and two tools must not run at the same time in one scratch folder.
  const std::string outPath = scratch + "/tool.out";
  const std::string errPath = scratch + "/tool.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added: the output files are opened before the folder
  // changes, and the program is started after it.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> raw;
  std::vector<std::string> copy = argv;
  // The pointers refer into `copy`, so that vector must not change or go until posix_spawn has
  // returned. The same holds for envCopy below, which is why both are filled before a pointer is
  // taken.
  for (std::string& a : copy) raw.push_back(a.data());
  raw.push_back(nullptr);
  std::vector<std::string> envCopy = extraEnv;
  std::vector<char*> env;
  for (std::string& e : envCopy) env.push_back(e.data());
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  // Checked just before the start, so that after an interruption no further tool begins, whichever
  // step asks for it.
  if (Status s = Interrupted(); !s) {
    posix_spawn_file_actions_destroy(&actions);
    return Error{s.error()};
  }
  // Each tool leads a process group of its own, so that an interruption ends the tool and
  // every process it started (dpkg-deb's tar and xz, rpmbuild's scripts), and nothing else.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the tool's own pid. That is why `-pid` in the kill calls
  // reaches the tool together with its children.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, raw.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return Error{"cannot run " + argv[0] + ": " + ErrnoText(rc)};
  // From here on the signal handler can reach the tool by itself.
  g_toolGroup = pid;
  // A signal that came before the group was known ends it now.
  if (g_interruptSignal != 0) kill(-pid, SIGTERM);
  int status = 0;
  int waitedMs = -1;  // since the interruption
  while (true) {
    // Without an interruption this blocks until the tool ends. The handlers are installed without
    // SA_RESTART, so a signal makes waitpid fail with EINTR, and from then on the loop polls.
    const pid_t done = waitpid(pid, &status, g_interruptSignal != 0 ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      g_toolGroup = 0;
      return Error{"cannot wait for " + argv[0] + ": " + ErrnoText()};
    }
    // EINTR from a signal that asks for no interruption simply leads back to waiting.
    if (g_interruptSignal == 0) continue;
    // A tool that does not end within five seconds of SIGTERM is killed.
    if (waitedMs < 0) kill(-pid, SIGTERM);
    // waitedMs starts at -1 and grows by 20 with each round of 20 ms, so it meets 5000 exactly
    // after 250 rounds and SIGKILL is sent once. A different step must still divide 5000, or this
    // comparison never matches.
    if (waitedMs == 5000) kill(-pid, SIGKILL);
    waitedMs = std::max(waitedMs, 0) + 20;
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  g_toolGroup = 0;
  // The result is dropped even when the tool ended well, so an interrupted run never goes on with
  // half of its steps done.
  if (g_interruptSignal != 0) {
    kill(-pid, SIGKILL);  // what is left of the tool's group
    return Error{Interrupted().error()};
  }
  ToolRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
  return run;
}

// Trailing newlines, spaces and carriage returns go, and leading spaces and newlines. Tabs stay,
// so callers that must not have them replace them first. A text of blanks only becomes empty.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  size_t start = text.find_first_not_of(" \n");
  return start == std::string::npos ? std::string() : text.substr(start);
}

// Removes what killed runs of this user left: scratch folders whose lock no process holds any
// more, and the partial package each one names. A folder without its lock file (a run killed
// the moment it began) goes once it is an hour old.
void RemoveLeftovers(const std::string& root, std::ostream& log) {
  std::error_code ec;
  // The loop uses the error_code forms throughout, so an unreadable folder ends the cleanup
  // quietly and never stops the packaging that follows.
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kScratchPrefix, 0) != 0) continue;
    const std::string folder = it->path().string();
    struct stat st {};
    // lstat does not follow a link, so a link with a matching name is not taken for a folder, and
    // folders of other users are left alone.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    const int lock = open((folder + "/" + kLockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) {
      // A missing lock file may mean a run between mkdtemp and open, so such a folder stays until
      // it has been unchanged for 3600 seconds. When the lock file exists but can't be opened, the
      // folder stays too.
      if (errno != ENOENT || st.st_mtime > std::time(nullptr) - 3600) continue;
    } else {
      // LOCK_NB makes this a question and not a wait: failure means that a living process still
      // holds the lock.
      const bool free = flock(lock, LOCK_EX | LOCK_NB) == 0;
      close(lock);
      if (!free) continue;  // its run, or a tool it started, still lives
    }
    const std::string partial = Trim(ReadAll(folder + "/" + kPartialFile));
    struct stat pst {};
    // The recorded path is followed only if it looks like something PartialPackage made: a name
    // that starts with a dot and ends in ".part", a regular file and not a link, owned by this
    // user. Whatever fails a test is left where it is, while the scratch folder still goes.
    if (!partial.empty() && fs::path(partial).filename().string().rfind('.', 0) == 0 && partial.size() > 5 &&
        partial.compare(partial.size() - 5, 5, ".part") == 0 && lstat(partial.c_str(), &pst) == 0 &&
        S_ISREG(pst.st_mode) && pst.st_uid == getuid()) {
      unlink(partial.c_str());
      log << "removed " << partial << ", left by an interrupted run\n";
    }
    fs::remove_all(folder, ec);
    log << "removed " << folder << ", left by an interrupted run\n";
    // The loop condition tests ec, so an error from removing one folder would otherwise end the
    // search for the others.
    ec.clear();
  }
}

Status MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error{"cannot create " + path + ": " + ec.message()};
  return Status::Ok();
}

// Makes the parent folders, writes the contents and then sets the mode. The chmod is needed
// because the mode given at creation is reduced by the umask: with umask 077, a file asked for as
// 0644 would end up as 0600 in the package.
Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  if (Status made = MakeFolder(fs::path(path).parent_path().string()); !made) return made;
  if (Status s = ReplaceFileContents(path, bytes, mode); !s) return s;
  if (chmod(path.c_str(), mode) != 0) return Error{path + ": " + ErrnoText()};
  return Status::Ok();
}

// Every folder of the tree 0755 (mkdir honoured the umask), so the package's folders are
// what the distribution expects whatever the builder's umask is.
void NormalizeFolderModes(const std::string& root) {
  std::error_code ec;
  // The walk below starts with the entries inside the root, so the root itself is set separately.
  chmod(root.c_str(), 0755);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
}

// gzip -9n: best compression, no name, no time stamp.
Result<std::string> Gzip9(std::string_view text) {
  z_stream z{};
  // 15 is the largest window and the added 16 asks zlib for a gzip wrapper in place of its own. No
  // header is set, so zlib writes one without name and time, and equal texts give equal bytes on
  // the same build of zlib.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return Error{"cannot compress"};
  // deflateBound gives the worst case for this stream, so one call with Z_FINISH can do the whole
  // job; a result other than Z_STREAM_END is an error.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Error{"cannot compress"};
  return out;
}

Result<std::string> Md5OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{SystemError("cannot read", path)};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  char buffer[1 << 16];
  // The last read usually comes up short and sets the fail state, so gcount decides whether there
  // are bytes left to hash. An interruption also ends the loop, and the digest is then of a part
  // only: the caller has to check Interrupted() before using it, as BuildDeb does.
  while ((in.read(buffer, sizeof buffer) || in.gcount() > 0) && g_interruptSignal == 0)
    EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(in.gcount()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The files of the tree (relative paths, sorted), without the control folder.
std::vector<std::string> RegularFiles(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    // DEBIAN holds dpkg's own control files, which are not installed and so don't belong in the
    // checksum list.
    if (rel == "DEBIAN" || rel.rfind("DEBIAN/", 0) == 0) continue;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(rel);
  }
  // Folder iteration has no fixed order; sorting makes md5sums the same for the same tree.
  std::sort(files.begin(), files.end());
  return files;
}

// What dpkg-gencontrol would put into Installed-Size: KiB per file, one per folder and link.
uint64_t InstalledSizeKiB(const std::string& root) {
  uint64_t kib = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (rel == "DEBIAN" || rel.rfind("DEBIAN/", 0) == 0) continue;
    // Sizes are rounded up to whole KiB: a file of 1 byte counts 1, one of 1024 bytes counts 1 and
    // one of 1025 bytes counts 2. An empty file adds nothing, a folder or link adds 1.
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      kib += (it->file_size(ec) + 1023) / 1024;
    else
      kib += 1;
  }
  return kib;
}

// The time is taken in UTC, so the fixed "+0000" in the changelog's format is right and the date
// doesn't depend on the builder's time zone.
std::string Today(const char* format) {
  std::time_t now = std::time(nullptr);
  // Reproducible builds give the date of the build through SOURCE_DATE_EPOCH.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) now = std::strtoll(epoch, nullptr, 10);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// "Name <address>" from the Debian packaging variables, else the user and machine names.
std::string DefaultMaintainer(std::ostream& log) {
  const char* full = std::getenv("DEBFULLNAME");
  const char* mail = std::getenv("DEBEMAIL");
  if (!mail || !*mail) mail = std::getenv("EMAIL");
  std::string name = full && *full ? full : "";
  std::string address = mail && *mail ? mail : "";
  // DEBEMAIL or EMAIL may hold name and address together; it is then returned whole and
  // DEBFULLNAME is not used. CheckRequestTexts judges its form later.
  if (!address.empty() && address.find('<') != std::string::npos) return address;  // "Name <address>" form
  if (name.empty() || address.empty()) {
    const passwd* pw = getpwuid(getuid());
    std::string login = pw && pw->pw_name ? pw->pw_name : "user";
    if (name.empty()) {
      name = pw && pw->pw_gecos && *pw->pw_gecos ? std::string(pw->pw_gecos) : login;
      // The account's full-name field can hold more parts after commas: "Demo User,Room 5" gives
      // "Demo User". If nothing is left before the comma, the login name is used.
      name = name.substr(0, name.find(','));
      if (name.empty()) name = login;
    }
    if (address.empty()) {
      char host[256] = {};
      gethostname(host, sizeof host - 1);
      address = login + "@" + (host[0] ? host : "localhost");
      log << "warning: no --maintainer given (nor DEBFULLNAME and DEBEMAIL): using " << name << " <" << address
          << ">\n";
    }
  }
  return name + " <" + address + ">";
}

// The limit counts bytes, so a text in UTF-8 reaches it with fewer visible characters.
Status CheckOneLine(const std::string& what, const std::string& value, size_t maxSize) {
  if (value.find_first_of("\n\r") != std::string::npos) return Error{what + " must be one line"};
  if (value.size() > maxSize) return Error{what + " may have at most " + std::to_string(maxSize) + " characters"};
  return Status::Ok();
}

// `text` in lines of at most `width` bytes, broken at spaces (a longer word keeps a line of
// its own), as the description fields of both formats want them.
std::vector<std::string> WrapWords(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // The 1 is the space that would join the word to the line. With a width of 10, "one two three"
    // gives "one two" (7), because adding " three" would make 13. The test is skipped for an empty
    // line, so an overlong word is placed whole instead of looping or being cut.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// An http:// or https:// address without spaces, quotes or angle brackets; empty is fine.
Status CheckAddress(const std::string& what, const std::string& url) {
  if (url.empty()) return Status::Ok();
  if (Status s = CheckPackageText(what, url); !s) return s;
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    return Error{what + " must be an http:// or https:// address"};
  if (url.find_first_of(" \t\n\r<>\"") != std::string::npos)
    return Error{what + " may not hold spaces, quotes or angle brackets"};
  return Status::Ok();
}

// Checks the texts that Linux and MSI packages share. The maintainer comes as its own argument
// because it may have been worked out by DefaultMaintainer, whose environment values need the same
// checks as an option. The first failure is returned.
Status CheckRequestTexts(const BundleRequest& r, std::string& maintainer) {
  // Every text reaches files of the package; none may hold control characters.
  for (const auto& [what, text] :
       {std::pair{"--name", &r.name}, std::pair{"--id", &r.id}, std::pair{"--summary", &r.summary},
        std::pair{"--homepage", &r.homepage}, std::pair{"--category", &r.category}, std::pair{"--version", &r.version}})
    if (Status s = CheckPackageText(what, *text); !s) return s;
  if (Status s = CheckPackageText(r.maintainer.empty() ? "the maintainer (DEBFULLNAME, DEBEMAIL)" : "--maintainer",
                                  maintainer);
      !s)
    return s;
  if (Status s = CheckOneLine("--summary", r.summary, 80); !s) return s;
  if (Status s = CheckOneLine("--maintainer", maintainer, 200); !s) return s;
  const size_t lt = maintainer.find('<');
  // The '@' is searched from the '<' on, so one in the name does not count: "a@b <c>" is refused.
  // A text that starts with '<' has no name and is refused as well.
  const size_t at = maintainer.find('@', lt == std::string::npos ? 0 : lt);
  if (lt == std::string::npos || lt == 0 || at == std::string::npos || maintainer.back() != '>')
    return Error{"--maintainer must look like 'Full Name <address@example.org>'"};
  if (!r.homepage.empty()) {
    if (r.homepage.rfind("https://", 0) != 0 && r.homepage.rfind("http://", 0) != 0)
      return Error{"--homepage must be an http:// or https:// address"};
    if (r.homepage.find_first_of(" \t\n\r<>\"") != std::string::npos)
      return Error{"--homepage may not hold spaces, quotes or angle brackets"};
  }
  for (char c : r.category)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ';' || c == '-' ||
          c == '_' || c == ' '))
      return Error{"--category holds desktop categories separated by ';', like AudioVideo;Player;"};
  if (Status s = CheckCategories(r.category); !s) return s;
  return Status::Ok();
}

// The package's architecture name on this machine.
Result<std::string> Architecture(PackageFormat format, const std::string& scratch) {
  if (format == PackageFormat::kDeb) {
    Result<std::string> dpkg = RequireTool("dpkg");
    if (!dpkg) return Error{dpkg.error()};
    // dpkg answers with Debian's own name for the machine, such as amd64, where rpm would say
    // x86_64. That is why each format asks its own tool.
    Result<ToolRun> run = RunTool({*dpkg, "--print-architecture"}, "", scratch);
    if (!run) return Error{run.error()};
    if (run->exitCode != 0 || Trim(run->out).empty()) return Error{"dpkg --print-architecture failed"};
    return Trim(run->out);
  }
  Result<std::string> rpm = RequireTool("rpm");
  if (!rpm) return Error{rpm.error()};
  // rpm's database stays in the scratch folder (by default it may be the user's ~/.rpmdb).
  Result<ToolRun> run = RunTool({*rpm, "--define", "_dbpath " + scratch + "/rpmdb", "--eval", "%{_arch}"}, "", scratch);
  if (!run) return Error{run.error()};
  if (run->exitCode != 0 || Trim(run->out).empty()) return Error{"rpm --eval %{_arch} failed"};
  return Trim(run->out);
}

// The system unit folder of this distribution.
std::string SystemUnitFolder(const std::string& scratch) {
  // pkg-config is optional here: when it is missing, fails or answers with something that is not
  // an absolute path, the usual Debian folder is used instead of refusing the package.
  if (std::string pkgConfig = FindTool("pkg-config"); !pkgConfig.empty()) {
    Result<ToolRun> run = RunTool({pkgConfig, "--variable=systemdsystemunitdir", "systemd"}, "", scratch);
    if (run && run->exitCode == 0 && Trim(run->out).rfind("/", 0) == 0) return Trim(run->out);
  }
  return "/lib/systemd/system";
}

// The libraries `elfPath` links, as Debian dependencies: dpkg-shlibdeps in a scratch source
// tree with a minimal control file.
Result<std::string> ShlibDepends(const std::string& elfPath, const std::string& packageName,
                                 const std::string& scratch) {
  Result<std::string> tool = RequireTool("dpkg-shlibdeps");
  if (!tool) return Error{tool.error()};
  const std::string source = scratch + "/shlibs";
  // dpkg-shlibdeps refuses to run without a debian/control in its working folder. This one only
  // has to be readable; its fields don't reach the package.
  if (Status s = WriteFile(source + "/debian/control",
                           "Source: " + packageName + "\nMaintainer: Packager <packager@example.org>\n\nPackage: " +
                               packageName + "\nArchitecture: any\n",
                           0644);
      !s)
    return Error{s.error()};
  // -O prints the result instead of writing a substvars file. The tool runs inside the scratch
  // source tree, so the program's path has to be absolute.
  Result<ToolRun> run = RunTool({*tool, "-O", "--warnings=0", fs::absolute(elfPath).string()}, source, scratch);
  if (!run) return Error{run.error()};
  if (run->exitCode != 0) return Error{"dpkg-shlibdeps failed: " + Trim(run->err)};
  const std::string out = Trim(run->out);
  const std::string key = "shlibs:Depends=";
  const size_t at = out.find(key);
  if (at == std::string::npos) return Error{"dpkg-shlibdeps named no libraries"};
  // Takes the rest of the line after the key: "shlibs:Depends=libc6 (>= 2.34)" gives "libc6 (>=
  // 2.34)". When no newline follows, the count wraps to a huge number and substr stops at the end
  // of the text.
  return Trim(out.substr(at + key.size(), out.find('\n', at) - at - key.size()));
}

// Control, md5sums and dpkg-deb; the package appears whole in the output folder or not at all.
Result<std::string> BuildDeb(const std::string& stage, ControlFields control, const MaintainerScripts* scripts,
                             const std::string& outputFolder, const std::string& scratch, std::ostream& log) {
  Result<std::string> dpkgDeb = RequireTool("dpkg-deb");
  if (!dpkgDeb) return Error{dpkgDeb.error()};
  std::string md5sums;
  for (const std::string& rel : RegularFiles(stage)) {
    Result<std::string> md5 = Md5OfFile(stage + "/" + rel);
    if (!md5) return Error{md5.error()};
    // Must come before the digest is used, since Md5OfFile stops early on an interruption and
    // still returns a value.
    if (Status s = Interrupted(); !s) return Error{s.error()};
    // Two spaces between digest and path, and no leading slash: the format md5sum reads and dpkg
    // expects.
    md5sums += *md5 + "  " + rel + "\n";
  }
  control.installedSizeKiB = InstalledSizeKiB(stage);
  if (Status s = WriteFile(stage + "/DEBIAN/control", DebianControlText(control), 0644); !s) return Error{s.error()};
  if (Status s = WriteFile(stage + "/DEBIAN/md5sums", md5sums, 0644); !s) return Error{s.error()};
  // Only the router passes scripts; a program's package gets none. Mode 0755 matters, as dpkg runs
  // them as programs and dpkg-deb refuses ones that can't be executed.
  if (scripts) {
    for (const auto& [name, text] : {std::pair{"postinst", &scripts->postinst}, std::pair{"prerm", &scripts->prerm},
                                     std::pair{"postrm", &scripts->postrm}})
      if (Status s = WriteFile(stage + "/DEBIAN/" + name, *text, 0755); !s) return Error{s.error()};
  }
  // Comes after the last write into the stage, so that the DEBIAN folder made above gets its mode
  // too.
  NormalizeFolderModes(stage);
  if (Status made = MakeFolder(outputFolder); !made) return Error{made.error()};
  const std::string file = control.package + "_" + control.version + "_" + control.architecture + ".deb";
  const std::string target = (fs::path(outputFolder) / file).string();
  PartialPackage part((fs::path(outputFolder) / ("." + file + ".part")).string(), scratch);
  log << "building " << file << " with dpkg-deb\n";
  // xz at its default preset 6 (text such as scripts compresses a fifth better than at 3 or
  // 4), on at most two threads: each thread of xz's multi-threaded encoder takes about
  // 160 MB at this preset whatever the program's size, and dpkg-deb would otherwise start
  // one per processor (1.85 GB for a 300 MB program on 15 processors; 340 MB on two).
  Result<ToolRun> run = RunTool(
      {*dpkgDeb, "--root-owner-group", "-Zxz", "-z6", "--threads-max=2", "--build", stage, part.path()}, "", scratch);
  if (!run) return Error{run.error()};
  if (run->exitCode != 0) return Error{"dpkg-deb failed: " + Trim(run->err)};
  if (Status s = part.MoveTo(target); !s) return Error{s.error()};
  return target;
}

// The files and links of the tree as absolute paths in the package, sorted.
std::vector<std::string> PackagePaths(const std::string& root) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (rel == "DEBIAN" || rel.rfind("DEBIAN/", 0) == 0) continue;
    // The link test comes first because is_directory follows links: a link to a folder must be
    // listed as an entry of its own. Real folders are left out, so those the package should own
    // are named in ownedDirs.
    if (it->is_symlink(ec) || !it->is_directory(ec)) paths.push_back("/" + rel);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Declared ahead because BuildRpm copies its result with it, while the definition stands further
// down beside the program copying it mainly serves.
Status CopyRange(const std::string& from, uint64_t offset, uint64_t size, const std::string& to, mode_t mode);

// rpmbuild on the prepared tree; the package appears whole in the output folder or not at all.
Result<std::string> BuildRpm(RpmRecipe recipe, const std::string& stage, const std::string& outputFolder,
                             const std::string& scratch, std::ostream& log) {
  Result<std::string> rpmbuild = RequireTool("rpmbuild");
  if (!rpmbuild) return Error{rpmbuild.error()};
  // The file list is taken from the finished stage, so it can't disagree with what is packed.
  // Every path is then checked before the recipe is written, because it becomes part of a text
  // that rpm parses.
  recipe.files = PackagePaths(stage);
  for (const std::string& path : recipe.files)
    if (Status s = CheckRpmPath(path); !s) return Error{s.error()};
  NormalizeFolderModes(stage);
  const std::string recipePath = scratch + "/package.rpmbuild";
  if (Status s = WriteFile(recipePath, RpmRecipeText(recipe), 0644); !s) return Error{s.error()};
  const std::string rpms = scratch + "/rpms";
  log << "building " << recipe.name << " " << recipe.version << " with rpmbuild\n";
  // The folders reach rpm as macro values: their '%' doubled. The tree to pack reaches the
  // recipe's %install step through the environment.
  Result<ToolRun> run =
      RunTool({*rpmbuild, "-bb", "--quiet", "--define", "_dbpath " + RpmText(scratch + "/rpmdb"), "--define",
               "_topdir " + RpmText(scratch + "/rpmbuild"), "--define", "_rpmdir " + RpmText(rpms), "--define",
               "__os_install_post %{nil}", "--define", "debug_package %{nil}", "--define", "_build_id_links none",
               "--define", "_source_payload w9.gzdio", "--define", "_binary_payload w9.gzdio",
               // With SOURCE_DATE_EPOCH the same inputs give the same bytes: the build time
               // and the files' times come from it, and no host name is recorded.
               "--define", "use_source_date_epoch_as_buildtime 1", "--define", "clamp_mtime_to_source_date_epoch 1",
               "--define", "_buildhost localhost", recipePath},
              "", scratch, {std::string(kRpmStageVariable) + "=" + stage});
  if (!run) return Error{run.error()};
  if (run->exitCode != 0) return Error{"rpmbuild failed: " + Trim(run->err)};
  std::string built;
  std::error_code ec;
  // rpmbuild puts the package in a subfolder named after the architecture and chooses the file
  // name itself, so the result is looked for and not predicted.
  for (auto it = fs::recursive_directory_iterator(rpms, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".rpm") built = it->path().string();
  if (built.empty()) return Error{"rpmbuild wrote no package"};
  if (Status made = MakeFolder(outputFolder); !made) return Error{made.error()};
  const std::string target = (fs::path(outputFolder) / fs::path(built).filename()).string();
  PartialPackage part((fs::path(outputFolder) / ("." + fs::path(built).filename().string() + ".part")).string(),
                      scratch);
  // Copied and not renamed from the scratch folder, which may lie on another file system where a
  // rename fails. The rename in MoveTo then happens inside the output folder.
  if (Status s = CopyRange(built, 0, fs::file_size(built, ec), part.path(), 0644); !s) return Error{s.error()};
  if (Status s = part.MoveTo(target); !s) return Error{s.error()};
  return target;
}

std::string FileName(const std::string& path) { return fs::path(path).filename().string(); }

Result<std::string> VersionOf(const std::string& elfPath) {
  std::optional<std::vector<uint8_t>> record =
      LoadResourceFromFile(elfPath, kVersionResourceName, ResourceType::Version);
  std::optional<std::array<uint16_t, 4>> v;
  if (record) v = ParseVersionRecord(*record);
  if (!v) return Error{elfPath + " has no version record; give --version"};
  return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." + std::to_string((*v)[2]) + "." +
         std::to_string((*v)[3]);
}

// The option set's JSON text of a packaged program.
Result<std::string> ReadOptionsText(const std::string& programPath) {
  std::optional<std::vector<uint8_t>> resource =
      LoadResourceFromFile(programPath, kOptionResourceName, ResourceType::RawData);
  if (!resource) return Error{programPath + " carries no option set"};
  std::string_view base64(reinterpret_cast<const char*>(resource->data()), resource->size());
  Result<DecryptedBlob> blob =
      DecryptTaggedBlob(Base64Decode(base64), settings::kOptionKeyText, settings::kOptionIvText);
  // A decryption that ran but whose tag does not match counts as failure, so a wrong key gives an
  // error here and not a confusing one from the JSON parser.
  if (!blob || !blob->tagMatched)
    return Error{programPath + ": the option set cannot be read with this packer's build settings"};
  std::string text = AnsiToUtf8(blob->plaintext);
  std::erase(text, '\0');
  return text;
}

// Numbers come back as their text, so a name given as 2048 still works as a name. A missing key
// and values of other kinds give an empty string, which callers take as "not set".
std::string TextOption(const JsonValue& options, const char* key) {
  const JsonValue* v = options.Find(key);
  return v && (v->kind == JsonValue::Kind::String || v->kind == JsonValue::Kind::Number) ? v->text : "";
}

// Copies `size` bytes from `offset` in blocks of 64 KiB, looking for an interruption before each.
// A source that ends too early is an error, so a short copy is never taken for a full one.
Status CopyRange(const std::string& from, uint64_t offset, uint64_t size, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return Error{"cannot copy " + from};
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<char> buffer(1 << 16);
  while (size > 0) {
    if (Status s = Interrupted(); !s) return s;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
    if (!in.read(buffer.data(), static_cast<std::streamsize>(n))) return Error{"cannot read " + from};
    if (!out.write(buffer.data(), static_cast<std::streamsize>(n))) return Error{"cannot write " + to};
    size -= n;
  }
  // Closing writes out what is still buffered, so a full disk may show only here; the stream is
  // therefore tested after the close.
  out.close();
  if (!out) return Error{"cannot write " + to};
  chmod(to.c_str(), mode);
  return Status::Ok();
}

// The packaged program with its updates off: the option set re-encoded when it had them on,
// the rest of the resources and the archive as they were.
Status CopyProgramWithUpdatesOff(const std::string& programPath, const std::string& target, const std::string& scratch,
                                 std::ostream& log) {
  Result<FooterReport> footer = ReadFooter(programPath);
  if (!footer) return Error{programPath + ": " + footer.error()};
  // The footer marks where the ELF part ends and the payload begins, and the split below depends
  // on both numbers, so a footer that fails its check ends the work before a byte is copied.
  if (footer->check != FooterCheck::kOk)
    return Error{programPath + " is not a packaged program (" + footer->message + "); make one with vela-pack pack"};
  Result<std::string> options = ReadOptionsText(programPath);
  if (!options) return Error{options.error()};
  bool changed = false;
  Result<std::string> updatesOff = OptionsWithUpdatesOff(*options, changed);
  if (!updatesOff) return Error{programPath + ": " + updatesOff.error()};
  if (Status made = MakeFolder(fs::path(target).parent_path().string()); !made) return made;
  const PayloadFooter& f = footer->footer;
  const std::string elf = scratch + "/program.elf";
  const std::string payload = scratch + "/program.payload";
  // The file is taken apart because objcopy rewrites the ELF from its sections and would not carry
  // over data appended behind them. The payload waits in its own file until the ELF part is final.
  if (Status s = CopyRange(programPath, 0, f.PayloadOffset, elf, 0755); !s) return s;
  if (Status s = CopyRange(programPath, f.PayloadOffset, f.PayloadSize, payload, 0644); !s) return s;
  // A program packed from a shell with its debug information gets it removed here, as the
  // build does for the template: installed programs carry no debug information.
  Result<std::string> objcopy = RequireTool("objcopy");
  if (!objcopy) return Error{objcopy.error()};
  const std::string stripped = scratch + "/program.stripped";
  Result<ToolRun> strip =
      RunTool({*objcopy, "--strip-debug", "--strip-unneeded", "--remove-section=.comment", elf, stripped}, "", scratch);
  if (!strip) return Error{strip.error()};
  if (strip->exitCode != 0) return Error{"objcopy could not strip the program: " + Trim(strip->err)};
  // readelf looks at the file from before the strip, only to decide whether the log mentions it.
  // The strip has already happened either way, so a missing readelf changes nothing in the
  // package.
  if (std::string readelf = FindTool("readelf"); !readelf.empty()) {
    Result<ToolRun> sections = RunTool({readelf, "-S", "-W", elf}, "", scratch);
    if (sections && sections->out.find(" .debug_info ") != std::string::npos)
      log << "stripped the debug information of the program's shell\n";
  }
  std::string blob;
  if (changed) {
    Result<std::string> encoded = EncodeOptionBlob(*updatesOff);
    if (!encoded) return Error{encoded.error()};
    blob = *encoded;
  }
  std::optional<std::vector<ResourceEntry>> entries = ReadResourceSection(stripped);
  if (!entries) return Error{programPath + ": cannot read its resources"};
  if (changed) {
    // The old option set is removed before the new one is added, so that exactly one entry has
    // this type and name. When the updates were off already, the entries are written back
    // untouched.
    std::erase_if(*entries, [](const ResourceEntry& e) {
      return e.type == ResourceType::RawData && e.name == kOptionResourceName;
    });
    entries->push_back(
        ResourceEntry{ResourceType::RawData, kOptionResourceName, std::vector<uint8_t>(blob.begin(), blob.end())});
  }
  if (Status s = WriteResourceSection(stripped, target, *entries); !s)
    return Error{"cannot write the program: " + s.error()};
  // Comes last: stripping and rewriting the resources both change the length of the ELF part, so
  // the payload's place in the file is known only now.
  if (Status s = AppendPayloadWithCrc(target, payload); !s) return Error{"cannot write the program: " + s.error()};
  if (chmod(target.c_str(), 0755) != 0) return Error{target + ": " + ErrnoText()};
  log << (changed ? "updates: EX_Create_Update turned off in the packaged copy (the package manager updates it)\n"
                  : "updates: off in the program already (the package manager updates it)\n");
  return Status::Ok();
}

Status WriteDocs(const std::string& stage, const std::string& name, const std::string& version,
                 const std::string& maintainer, const std::string& homepage, const std::string& license = "",
                 const std::vector<std::string>& notes = {}) {
  const std::string doc = stage + "/usr/share/doc/" + name;
  if (Status s = WriteFile(doc + "/copyright", CopyrightText(name, maintainer, homepage, Today("%Y"), license), 0644);
      !s)
    return s;
  // The changelog is compressed with Gzip9 and dated through Today, so with SOURCE_DATE_EPOCH set
  // it comes out the same on each run.
  Result<std::string> changelog =
      Gzip9(ChangelogText(name, version, maintainer, Today("%a, %d %b %Y %H:%M:%S +0000"), notes));
  if (!changelog) return Error{changelog.error()};
  return WriteFile(doc + "/changelog.gz", *changelog, 0644);
}

// Runs a validator on a staged file, when it is installed. With `fatal`, what it reports as an
// error (its exit code) refuses the package; otherwise, and for its warnings, its report is
// passed on as a warning.
Status Validate(const std::vector<std::string>& argv, bool fatal, const std::string& scratch, std::ostream& log) {
  // argv[0] is a bare tool name that is looked up here, and the last argument must be the file to
  // check, because the refusal names it. A validator that is not installed lets the package pass.
  std::string tool = FindTool(argv[0]);
  if (tool.empty()) return Status::Ok();
  std::vector<std::string> full = argv;
  full[0] = tool;
  Result<ToolRun> run = RunTool(full, "", scratch);
  if (!run) return Error{run.error()};
  const std::string said = Trim(run->out + "\n" + run->err);
  if (run->exitCode != 0 && fatal)
    return Error{argv[0] + " refuses " + fs::path(argv.back()).filename().string() + ":\n" + said};
  // Both spellings are looked for because validators mark warnings differently; a tool can report
  // them and still exit with 0.
  if (run->exitCode != 0 || said.find("warning:") != std::string::npos || said.find(" W: ") != std::string::npos)
    log << "warning: " << argv[0] << " found problems:\n" << said << "\n";
  return Status::Ok();
}

Result<std::string> BundleProgram(const BundleRequest& r, const std::string& scratch, std::ostream& log) {
  std::error_code ec;
  if (!fs::is_regular_file(r.programPath, ec)) return Error{"cannot read the program " + r.programPath};
  Result<std::string> optionsText = ReadOptionsText(r.programPath);
  if (!optionsText) return Error{optionsText.error()};
  std::optional<JsonValue> options = ParseJson(*optionsText);
  if (!options || options->kind != JsonValue::Kind::Object)
    return Error{r.programPath + ": the option set is not a JSON object"};

  ProgramPackage p;
  // The file name the program expects of itself, else the one it has.
  p.programFileName = TextOption(*options, "EX_exeFileName");
  // The name becomes the last part of a path in the stage tree, so one with a slash, "." or ".."
  // would lead somewhere else. Such a name and an empty one are replaced by the file's own name.
  if (p.programFileName.empty() || p.programFileName.find('/') != std::string::npos || p.programFileName == "." ||
      p.programFileName == "..")
    p.programFileName = FileName(r.programPath);
  // 255 bytes is the longest file name common Linux file systems take. The cast to unsigned keeps
  // the bytes of UTF-8 text, which can be negative as char, from counting as control characters.
  if (p.programFileName.size() > 255 || std::any_of(p.programFileName.begin(), p.programFileName.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      }))
    return Error{"the program's file name holds control characters or is too long; rename it"};
  // This name is used for the package, for its folder in /usr/lib and for the command in /usr/bin,
  // so it has to be settled before a path is built.
  p.name = r.name.empty() ? PackageNameFor(p.programFileName) : r.name;
  if (p.name.empty())
    return Error{"cannot make a package name of the file name '" + p.programFileName + "'; give --name"};
  if (Status s = CheckPackageName(p.name); !s) return Error{s.error()};
  if (p.name == kRouterPackageName) return Error{"the package name " + p.name + " belongs to the router"};
  // The window class follows the program's file name even when --id chooses another id: the id
  // names the installed desktop, metainfo and icon files, the class does not change with it.
  p.windowClass = ApplicationIdFor(p.programFileName);
  p.id = r.id.empty() ? p.windowClass : r.id;
  if (Status s = CheckApplicationId(p.id); !s) return Error{s.error()};
  if (r.version.empty()) {
    Result<std::string> v = VersionOf(r.programPath);
    if (!v) return Error{v.error()};
    p.version = *v;
  } else {
    p.version = r.version;
  }
  // The assignment inside the log line is deliberate: since C++17 the left side of << is evaluated
  // first, so the old version is printed before p.version takes the new one.
  if (Result<std::string> v = PackageVersion(p.version); !v)
    return Error{v.error()};
  else if (*v != p.version)
    log << "version " << p.version << " packaged as " << (p.version = *v)
        << " (a pre-release sorts before its release)\n";
  // The visible name is the first of these that is not empty: EX_SoftName, EX_Title_String, the
  // file name. nameSource remembers which one it was, so that a refusal can point at the text to
  // correct.
  const char* nameSource = "EX_SoftName";
  p.displayName = TextOption(*options, "EX_SoftName");
  if (p.displayName.empty()) {
    nameSource = "EX_Title_String";
    p.displayName = TextOption(*options, nameSource);
  }
  if (p.displayName.empty()) {
    nameSource = "the program's file name";
    p.displayName = p.programFileName;
  }
  // The name is one line in every file that shows it; other control characters are refused.
  for (char& c : p.displayName)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  if (Status s = CheckPackageText(std::string("the program's name (") + nameSource + ")", p.displayName); !s)
    return Error{s.error()};
  p.summary = r.summary.empty() ? kDefaultSummary : r.summary;
  p.maintainer = r.maintainer.empty() ? DefaultMaintainer(log) : r.maintainer;
  // Called after the default maintainer is worked out, so values from the environment or the
  // account are checked as strictly as the option.
  if (Status s = CheckRequestTexts(r, p.maintainer); !s) return Error{s.error()};
  p.homepage = r.homepage;
  p.categories = NormalizeCategories(r.category);
  if (!r.license.empty())
    if (Status s = CheckLicense(r.license); !s) return Error{s.error()};
  p.license = r.license;
  for (const auto& [what, url] : {std::pair{"--bugtracker", &r.bugTracker}, std::pair{"--help-url", &r.helpUrl}}) {
    if (Status s = CheckAddress(what, *url); !s) return Error{s.error()};
  }
  p.bugTracker = r.bugTracker;
  p.helpUrl = r.helpUrl;
  for (const std::string& shot : r.screenshots) {
    // AppStream takes screenshots by web address only (appstreamcli refuses file:// ones), so
    // a picture the package shipped would show in no software centre.
    if (!shot.empty() && shot.rfind("http://", 0) != 0 && shot.rfind("https://", 0) != 0)
      return Error{
          "--screenshot takes the http:// or https:// address of a picture (AppStream reads screenshots "
          "from the web only; put '" +
          shot + "' on the program's web site and give its address)"};
    // CheckAddress accepts an empty text, since the other addresses are optional. A screenshot
    // given without an address is refused here on its own.
    if (Status s = CheckAddress("--screenshot", shot); !s || shot.empty())
      return Error{shot.empty() ? std::string("--screenshot needs an address") : s.error()};
  }
  p.screenshots = r.screenshots;
  for (const auto& [what, text] : {std::pair{"--developer", &r.developer}, std::pair{"--keywords", &r.keywords},
                                   std::pair{"--generic-name", &r.genericName}}) {
    if (Status s = CheckPackageText(what, *text); !s) return Error{s.error()};
  }
  // The company the option set names is the developer, unless --developer says otherwise.
  p.developer = r.developer.empty() ? TextOption(*options, "EX_Company") : r.developer;
  if (Status s = CheckPackageText("the option set's EX_Company", p.developer); !s) return Error{s.error()};
  // The option set's description of the application, one paragraph a line.
  const std::string about = TextOption(*options, "EX_SoftDescript");
  // A blank line makes no paragraph: "First\n\n Second\r\n" gives "First" and "Second". Tabs
  // become spaces before Trim, which does not remove tabs. After the last line `start` lies beyond
  // the size, which ends the loop.
  for (size_t start = 0; start < about.size();) {
    size_t end = about.find('\n', start);
    if (end == std::string::npos) end = about.size();
    std::string paragraph = about.substr(start, end - start);
    start = end + 1;
    std::replace(paragraph.begin(), paragraph.end(), '\t', ' ');
    std::erase(paragraph, '\r');
    paragraph = Trim(paragraph);
    if (paragraph.empty()) continue;
    if (Status s = CheckPackageText("the option set's EX_SoftDescript", paragraph); !s) return Error{s.error()};
    p.about.push_back(paragraph);
  }
  p.keywords = r.keywords;
  p.genericName = r.genericName;
  for (const std::string& item : r.localizedNames)
    if (Status s = CheckLocalized("--localized-name", item); !s) return Error{s.error()};
  for (const std::string& item : r.localizedSummaries)
    if (Status s = CheckLocalized("--localized-summary", item); !s) return Error{s.error()};
  p.localizedNames = r.localizedNames;
  p.localizedSummaries = r.localizedSummaries;
  // Release notes: one item a line; each line a printable text.
  size_t start = 0;
  // A leading "- " or "* " is taken off, so notes copied from a Markdown list don't show their
  // marks: "- Faster start" becomes "Faster start". Blank lines are skipped.
  while (start < r.releaseNotes.size()) {
    size_t end = r.releaseNotes.find('\n', start);
    if (end == std::string::npos) end = r.releaseNotes.size();
    std::string line = Trim(r.releaseNotes.substr(start, end - start));
    start = end + 1;
    if (line.rfind("- ", 0) == 0 || line.rfind("* ", 0) == 0) line = Trim(line.substr(2));
    if (line.empty()) continue;
    if (Status s = CheckPackageText("--release-notes", line); !s) return Error{s.error()};
    p.releaseNotes.push_back(line);
  }
  // The word "none" leaves the list empty and skips the check. Otherwise the text is split at
  // commas, the parts are trimmed and empty ones dropped, so "x, ,y" gives x and y.
  if (r.contentRating != "none") {
    start = 0;
    while (start < r.contentRating.size()) {
      size_t end = r.contentRating.find(',', start);
      if (end == std::string::npos) end = r.contentRating.size();
      std::string item = Trim(r.contentRating.substr(start, end - start));
      start = end + 1;
      if (!item.empty()) p.contentRating.push_back(item);
    }
    if (Status s = CheckContentRating(p.contentRating); !s) return Error{s.error()};
  }
  p.date = Today("%Y-%m-%d");

  // Asked before the program is copied, so a machine without dpkg or rpm fails early and not after
  // the long steps.
  Result<std::string> arch = Architecture(r.format, scratch);
  if (!arch) return Error{arch.error()};
  // BuildRpm checks all staged paths again; testing the program's name now saves copying and
  // stripping a large file that would be refused later.
  if (r.format == PackageFormat::kRpm)
    if (Status s = CheckRpmPath(p.programFileName); !s) return Error{s.error()};

  const std::string stage = scratch + "/stage";
  const std::string programTarget = stage + "/usr/lib/" + p.name + "/" + p.programFileName;
  if (Status s = CopyProgramWithUpdatesOff(r.programPath, programTarget, scratch, log); !s) return Error{s.error()};
  if (Status s = MakeFolder(stage + "/usr/bin"); !s) return Error{s.error()};
  // The link is relative, so from /usr/bin it leads to /usr/lib in the stage tree as well as on
  // the installed system.
  fs::create_symlink("../lib/" + p.name + "/" + p.programFileName, stage + "/usr/bin/" + p.name, ec);
  if (ec) return Error{"cannot link /usr/bin/" + p.name + ": " + ec.message()};

  const std::string desktop = stage + "/usr/share/applications/" + p.id + ".desktop";
  if (Status s = WriteFile(desktop, DesktopEntryText(p), 0644); !s) return Error{s.error()};
  const std::string metainfo = stage + "/usr/share/metainfo/" + p.id + ".metainfo.xml";
  if (Status s = WriteFile(metainfo, MetainfoText(p), 0644); !s) return Error{s.error()};
  Result<std::string> man = Gzip9(ManPageText(p));
  if (!man) return Error{man.error()};
  if (Status s = WriteFile(stage + "/usr/share/man/man1/" + p.name + ".1.gz", *man, 0644); !s) return Error{s.error()};

  std::optional<std::vector<uint8_t>> icon;
  if (!r.iconPath.empty()) {
    if (!fs::is_regular_file(r.iconPath, ec)) return Error{"cannot read the icon " + r.iconPath};
    std::ifstream in(r.iconPath, std::ios::binary);
    icon.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    icon = LoadResourceFromFile(r.programPath, "MAINICON", ResourceType::Icon);
    // The shell's own icon says nothing of the program in a software centre or a dock.
    std::optional<std::vector<uint8_t>> shellIcon;
    // The comparison needs the template the program may have been packed with. If that file is
    // missing, the warning is left out and the package is built all the same.
    if (icon && !r.templatePath.empty() && fs::is_regular_file(r.templatePath, ec))
      shellIcon = LoadResourceFromFile(r.templatePath, "MAINICON", ResourceType::Icon);
    if (icon && shellIcon && *icon == *shellIcon)
      log << "warning: the program carries the shell's default icon; give it its own (vela-pack pack --icon, or "
             "bundle --icon with a PNG of 512 pixels or an SVG)\n";
  }
  if (!icon || icon->empty()) {
    log << "warning: the program has no main icon; the package installs none\n";
  } else {
    Result<PictureSize> measured = MeasurePicture(*icon);
    if (!measured) return Error{"the icon: " + measured.error()};
    // A scalable picture is installed as it is and also drawn at the fixed sizes below, for
    // desktops and tools that take only PNG.
    if (measured->scalable) {
      if (Status s = WriteFile(stage + "/usr/share/icons/hicolor/scalable/apps/" + p.id + ".svg",
                               std::string_view(reinterpret_cast<const char*>(icon->data()), icon->size()), 0644);
          !s)
        return Error{s.error()};
    }
    for (int size : kIconSizes) {
      // Sizes up to 256 are made in any case, by enlarging if needed. A larger one is skipped when
      // the picture has fewer pixels: one of 300 pixels gives no 512 icon, as that would add only
      // blur. Scalable pictures have no such limit.
      if (size > 256 && !measured->scalable && measured->pixels < size) continue;
      Result<std::vector<uint8_t>> scaled = ScaledIcon(*icon, size);
      if (!scaled) return Error{"the program's main icon: " + scaled.error()};
      const std::string dim = std::to_string(size) + "x" + std::to_string(size);
      if (Status s = WriteFile(stage + "/usr/share/icons/hicolor/" + dim + "/apps/" + p.id + ".png",
                               std::string_view(reinterpret_cast<const char*>(scaled->data()), scaled->size()), 0644);
          !s)
        return Error{s.error()};
    }
  }
  if (Status s = WriteDocs(stage, p.name, p.version, p.maintainer, p.homepage, p.license, p.releaseNotes); !s)
    return Error{s.error()};
  // The desktop entry is validated strictly, and an error in it refuses the package. Findings
  // about the metainfo only end up in the log. Both files are complete in the stage by now, so the
  // tools see what will be installed.
  if (Status s = Validate({"desktop-file-validate", desktop}, true, scratch, log); !s) return Error{s.error()};
  if (Status s = Validate({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo}, false, scratch, log); !s)
    return Error{s.error()};

  // The option set's description first, each paragraph wrapped, then what the package is.
  std::vector<std::string> description;
  // The empty string after each paragraph keeps it apart from the next one and from the closing
  // sentence about the package.
  for (const std::string& paragraph : p.about) {
    for (std::string& line : WrapWords(paragraph, 79)) description.push_back(std::move(line));
    description.push_back("");
  }
  for (std::string& line :
       WrapWords(p.displayName + " as a desktop program: its web pages run in a window of their own, served "
                                 "from inside the program and shown by WebKitGTK.",
                 79))
    description.push_back(std::move(line));
  if (r.format == PackageFormat::kRpm) {
    RpmRecipe recipe;
    recipe.name = p.name;
    recipe.version = p.version;
    recipe.summary = p.summary;
    recipe.url = p.homepage;
    // The version asked for belongs to the protocol and not to the router's package. BundleRouter
    // provides the same name with its own kProtocolVersion, so a router that speaks only an older
    // protocol does not satisfy this.
    recipe.requirements = std::string(kRouterPackageName) + ", " + kRouterProtocolPackage +
                          " >= " + std::to_string(router::kProtocolVersion);
    recipe.recommendations = "gstreamer1-plugins-good, gstreamer1-plugin-libav";
    recipe.description = description;
    recipe.packager = p.maintainer;
    recipe.changelogDate = Today("%a %b %d %Y");
    recipe.changelogNotes = p.releaseNotes;
    recipe.license = p.license;
    // PackagePaths lists no folders, so these two are named here; rpm would otherwise leave them
    // behind, empty, when the package is removed.
    recipe.ownedDirs = {"/usr/lib/" + p.name, "/usr/share/doc/" + p.name};
    return BuildRpm(recipe, stage, r.outputFolder, scratch, log);
  }
  // Looks at the staged copy, since that is the file the package installs.
  Result<std::string> depends = ShlibDepends(programTarget, p.name, scratch);
  if (!depends) return Error{depends.error()};
  ControlFields c;
  c.package = p.name;
  c.version = p.version;
  c.architecture = *arch;
  c.maintainer = p.maintainer;
  c.depends = *depends + ", " + kRouterPackageName + ", " + kRouterProtocolPackage +
              " (>= " + std::to_string(router::kProtocolVersion) + ")";
  c.recommends = kMediaRecommends;
  c.section = "web";
  c.homepage = p.homepage;
  c.summary = p.summary;
  c.description = description;
  return BuildDeb(stage, c, nullptr, r.outputFolder, scratch, log);
}

// Takes the router's binary and its two systemd units from the resources of a shell, so router and
// shell always come from the same build. The rest runs as for a program: checks, stage tree, then
// BuildDeb or BuildRpm, here with maintainer scripts.
Result<std::string> BundleRouter(const BundleRequest& r, const std::string& scratch, std::ostream& log) {
  std::error_code ec;
  if (!fs::is_regular_file(r.templatePath, ec))
    return Error{"cannot read the shell " + r.templatePath + " (whose resources carry the router); give --template"};
  const auto resource = [&](const char* name) {
    return LoadResourceFromFile(r.templatePath, name, ResourceType::RawData);
  };
  std::optional<std::vector<uint8_t>> binary = resource(kRouterBinaryResource);
  std::optional<std::vector<uint8_t>> socket = resource(kRouterSocketUnitResource);
  std::optional<std::vector<uint8_t>> service = resource(kRouterServiceUnitResource);
  if (!binary || binary->empty() || !socket || !service)
    return Error{"the shell " + r.templatePath + " carries no router; give --template with the Vela_Run shell"};
  // The resource is not used as it lies there: RouterBinaryFromResource turns it into the binary
  // or reports why it can't. It takes over the bytes, so `binary` must not be read after this.
  Result<std::vector<uint8_t>> routerBinary = RouterBinaryFromResource(std::move(*binary));
  if (!routerBinary) return Error{"the shell " + r.templatePath + ": " + routerBinary.error()};
  // Program packages depend on this name, so another one is refused and not silently ignored.
  if (!r.name.empty() && r.name != kRouterPackageName)
    return Error{std::string("the router's package is always named ") + kRouterPackageName};
  std::string version = r.version;
  if (version.empty()) {
    Result<std::string> v = VersionOf(r.templatePath);
    if (!v) return Error{v.error()};
    version = *v;
  }
  if (Result<std::string> v = PackageVersion(version); !v)
    return Error{v.error()};
  else if (*v != version)
    log << "version " << version << " packaged as " << (version = *v) << " (a pre-release sorts before its release)\n";
  std::string maintainer = r.maintainer.empty() ? DefaultMaintainer(log) : r.maintainer;
  if (Status s = CheckRequestTexts(r, maintainer); !s) return Error{s.error()};
  // The service unit is adapted for the packaged router, while the socket unit is installed
  // unchanged. A unit that can't be adapted ends the run before the stage tree is begun.
  Result<std::string> unit =
      PackagedRouterService(std::string_view(reinterpret_cast<const char*>(service->data()), service->size()));
  if (!unit) return Error{unit.error()};
  Result<std::string> arch = Architecture(r.format, scratch);
  if (!arch) return Error{arch.error()};

  const std::string stage = scratch + "/stage";
  const std::string binaryTarget = stage + kPackagedRouterFolder + "/" + kRouterBinaryName;
  if (Status s =
          WriteFile(binaryTarget,
                    std::string_view(reinterpret_cast<const char*>(routerBinary->data()), routerBinary->size()), 0755);
      !s)
    return Error{s.error()};
  // The compiler's notes are no use in an installed binary.
  if (std::string objcopy = FindTool("objcopy"); !objcopy.empty()) {
    // Given one file name only, objcopy rewrites the file in place. A missing objcopy is accepted,
    // but one that fails is not, since it might leave a damaged binary in the stage.
    Result<ToolRun> run = RunTool({objcopy, "--remove-section=.comment", binaryTarget}, "", scratch);
    if (!run || run->exitCode != 0) return Error{"objcopy could not prepare the router's binary"};
  }
  // rpm-based distributions keep the units in /usr/lib/systemd/system; a deb follows this
  // machine's systemd.
  const std::string units =
      stage + (r.format == PackageFormat::kRpm ? std::string("/usr/lib/systemd/system") : SystemUnitFolder(scratch));
  if (Status s = WriteFile(units + "/" + kRouterSocketUnit,
                           std::string_view(reinterpret_cast<const char*>(socket->data()), socket->size()), 0644);
      !s)
    return Error{s.error()};
  if (Status s = WriteFile(units + "/" + kRouterServiceUnit, *unit, 0644); !s) return Error{s.error()};
  if (Status s = WriteDocs(stage, kRouterPackageName, version, maintainer, r.homepage); !s) return Error{s.error()};

  const std::vector<std::string> description = {
      "A small system service that owns port 80 on the loopback addresses and",
      "passes each connection to the program of the same user that registered",
      "its path. systemd opens the sockets; the service runs as an unprivileged", "dynamic user."};
  if (r.format == PackageFormat::kRpm) {
    RpmRecipe recipe;
    recipe.name = kRouterPackageName;
    recipe.version = version;
    recipe.summary = "Port-80 router for local web application programs";
    recipe.url = r.homepage;
    recipe.description = description;
    recipe.packager = maintainer;
    recipe.changelogDate = Today("%a %b %d %Y");
    recipe.ownedDirs = {kPackagedRouterFolder, std::string("/usr/share/doc/") + kRouterPackageName};
    // rpm and dpkg call their scripts with different arguments, so each format has its own set;
    // both are kept in the same struct under Debian's names, which map to post, preun and postun.
    const MaintainerScripts scripts = RouterRpmScripts();
    recipe.post = scripts.postinst;
    recipe.preun = scripts.prerm;
    recipe.postun = scripts.postrm;
    // This is the other half of the requirement in BundleProgram; both sides use
    // router::kProtocolVersion, so they move together.
    recipe.provides = std::string(kRouterProtocolPackage) + " = " + std::to_string(router::kProtocolVersion);
    return BuildRpm(recipe, stage, r.outputFolder, scratch, log);
  }
  Result<std::string> depends = ShlibDepends(binaryTarget, kRouterPackageName, scratch);
  if (!depends) return Error{depends.error()};
  ControlFields c;
  c.package = kRouterPackageName;
  c.version = version;
  c.architecture = *arch;
  c.maintainer = maintainer;
  c.depends = *depends;
  c.section = "net";
  c.provides = std::string(kRouterProtocolPackage) + " (= " + std::to_string(router::kProtocolVersion) + ")";
  c.homepage = r.homepage;
  c.summary = "port-80 router for local web application programs";
  c.description = description;
  const MaintainerScripts scripts = RouterMaintainerScripts();
  return BuildDeb(stage, c, &scripts, r.outputFolder, scratch, log);
}

// The MSI of a packed Windows program, built by wixl from a WiX source written here. Nothing
// of the program is read but its PE header: its content does not matter to the installer.
Result<std::string> BundleMsi(const BundleRequest& r, const std::string& scratch, std::ostream& log) {
  std::error_code ec;
  if (!fs::is_regular_file(r.programPath, ec)) return Error{"cannot read the program " + r.programPath};
  std::vector<uint8_t> head(4096);
  {
    std::ifstream in(r.programPath, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than 4096 bytes leaves the rest of the buffer as zeros; cutting it to what
    // was read keeps the header check from taking them for content.
    head.resize(static_cast<size_t>(in.gcount()));
  }
  if (Status s = CheckWindowsProgram(head); !s) return Error{r.programPath + ": " + s.error()};
  MsiPackage p;
  p.programFileName = FileName(r.programPath);
  std::string stem = p.programFileName;
  // "Demo.exe" keeps its name and gives the stem "Demo", which becomes the visible name. A file
  // called "Demo" is installed as "Demo.exe" with the same stem.
  if (stem.size() > 4 &&
      (stem.compare(stem.size() - 4, 4, ".exe") == 0 || stem.compare(stem.size() - 4, 4, ".EXE") == 0))
    stem.resize(stem.size() - 4);
  else
    p.programFileName += ".exe";  // Windows starts programs by their extension
  if (Status s = CheckPackageText("the program's file name", p.programFileName); !s) return Error{s.error()};
  if (Status s = CheckWindowsFileName("the program's file name", p.programFileName); !s) return Error{s.error()};
  p.displayName = stem;
  p.name = r.name.empty() ? PackageNameFor(p.programFileName) : r.name;
  if (p.name.empty())
    return Error{"cannot make a package name of the file name '" + p.programFileName + "'; give --name"};
  if (Status s = CheckPackageName(p.name); !s) return Error{s.error()};
  if (Status s = CheckWindowsFileName("the package name", p.name); !s) return Error{s.error()};
  p.id = r.id.empty() ? ApplicationIdFor(p.programFileName) : r.id;
  if (Status s = CheckApplicationId(p.id); !s) return Error{s.error()};
  // For the other formats the version can come from the program's version record; here no resource
  // is read, so it has to be given.
  if (r.version.empty()) return Error{"an MSI needs --version (numbers a.b.c)"};
  // One rule for every format first, then what Windows Installer can compare.
  if (Result<std::string> checked = PackageVersion(r.version); !checked) return Error{checked.error()};
  Result<std::string> version = MsiVersion(r.version);
  if (!version) return Error{version.error()};
  if (*version != r.version) log << "version " << r.version << " packaged as " << *version << "\n";
  p.version = *version;
  std::string maintainer = r.maintainer.empty() ? DefaultMaintainer(log) : r.maintainer;
  if (Status s = CheckRequestTexts(r, maintainer); !s) return Error{s.error()};
  if (Status s = CheckPackageText("--developer", r.developer); !s) return Error{s.error()};
  p.manufacturer = r.developer.empty() ? Trim(maintainer.substr(0, maintainer.find('<'))) : r.developer;
  p.summary = r.summary.empty() ? kDefaultSummary : r.summary;
  p.homepage = r.homepage;
  if (Status s = CheckMsiTexts(p); !s) return Error{s.error()};
  // What only the Linux packages carry is named, so that nothing given is dropped unsaid.
  std::string unused;
  for (const auto& [option, given] :
       {std::pair{"--category", !r.category.empty()}, std::pair{"--license", !r.license.empty()},
        std::pair{"--bugtracker", !r.bugTracker.empty()}, std::pair{"--help-url", !r.helpUrl.empty()},
        std::pair{"--screenshot", !r.screenshots.empty()}, std::pair{"--release-notes", !r.releaseNotes.empty()},
        std::pair{"--content-rating", !r.contentRating.empty()}, std::pair{"--keywords", !r.keywords.empty()},
        std::pair{"--generic-name", !r.genericName.empty()}, std::pair{"--localized-name", !r.localizedNames.empty()},
        std::pair{"--localized-summary", !r.localizedSummaries.empty()}, std::pair{"--icon", !r.iconPath.empty()}})
    if (given) unused += std::string(unused.empty() ? "" : ", ") + option;
  if (!unused.empty())
    log << "warning: an MSI does not use " << unused
        << " (the shortcut and the uninstall entry show the program's own icon resources)\n";

  Result<std::string> wixl = RequireTool("wixl");
  if (!wixl) return Error{wixl.error()};
  const std::string stage = scratch + "/msi";
  if (Status s = MakeFolder(stage); !s) return Error{s.error()};
  // The program gets a fixed name in the stage, so the source for wixl refers to it without
  // carrying the real file name in a path; that name is given to the installed file.
  fs::copy_file(r.programPath, stage + "/" + kMsiProgramSource, ec);
  if (ec) return Error{"cannot copy " + r.programPath + ": " + ec.message()};
  if (Status s = WriteFile(stage + "/program.wxs", WixSourceText(p), 0644); !s) return Error{s.error()};
  if (Status made = MakeFolder(r.outputFolder); !made) return Error{made.error()};
  // wixl runs in the stage folder: the package's path is made absolute.
  const fs::path output = fs::absolute(r.outputFolder, ec);
  if (ec) return Error{"cannot resolve " + r.outputFolder + ": " + ec.message()};
  const std::string file = p.name + "-" + p.version + "-x64.msi";
  const std::string target = (output / file).string();
  PartialPackage part((output / ("." + file + ".part")).string(), scratch);
  log << "building " << file << " with wixl\n";
  Result<ToolRun> run = RunTool({*wixl, "-a", "x64", "-o", part.path(), "program.wxs"}, stage, scratch);
  if (!run) return Error{run.error()};
  if (run->exitCode != 0) return Error{"wixl failed: " + Trim(run->err)};
  if (Status s = part.MoveTo(target); !s) return Error{s.error()};
  return target;
}

}  // namespace

namespace {

// A loader's "size-prepared": a scalable picture is drawn with its larger side `*target`.
void DrawScalableAt(GdkPixbufLoader* loader, int width, int height, gpointer target) {
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  if (!format || !gdk_pixbuf_format_is_scalable(format) || width <= 0 || height <= 0) return;
  const int size = *static_cast<int*>(target);
  if (width >= height)
    gdk_pixbuf_loader_set_size(loader, size, std::max(1, height * size / width));
  else
    gdk_pixbuf_loader_set_size(loader, std::max(1, width * size / height), size);
}

}  // namespace

Result<PictureSize> MeasurePicture(const std::vector<uint8_t>& picture) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // A write that fails closes the loader itself, so the close is needed only after a good write.
  // Closing also reports data that ends too early.
  const bool written = gdk_pixbuf_loader_write(loader, picture.data(), picture.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  PictureSize size;
  if (written) {
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    size.scalable = format && gdk_pixbuf_format_is_scalable(format);
    // Only the larger side counts, as ScaledIcon fits the larger side to the icon's size.
    if (pixbuf) size.pixels = std::max(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  }
  // The message is copied before g_error_free releases it.
  std::string text = error ? error->message : "not a picture";
  if (error) g_error_free(error);
  g_object_unref(loader);
  if (!written) return Error{"not a readable picture (" + text + ")"};
  return size;
}

// Returns a square PNG of `size` pixels with the picture centred on a transparent ground and its
// proportions kept. Each GdkPixbuf made here is released on every way out, while `source` belongs
// to the loader and must not be released.
Result<std::vector<uint8_t>> ScaledIcon(const std::vector<uint8_t>& png, int size) {
  GError* error = nullptr;
  // The format is recognised from the bytes: PNG as the packer writes it, or the other
  // picture formats an icon may come in.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  int target = size;
  // `target` is a local whose address the signal keeps; the handler runs only while data is
  // written, well within its lifetime.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(DrawScalableAt), &target);
  const bool written =
      gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
  if (!written) {
    std::string text = error ? error->message : "not a PNG image";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return Error{"not a readable picture (" + text + ")"};
  }
  GdkPixbuf* source = gdk_pixbuf_loader_get_pixbuf(loader);
  const int w = gdk_pixbuf_get_width(source);
  const int h = gdk_pixbuf_get_height(source);
  // The longer side gets the full size and the other follows: 300 by 200 at 48 gives 48 by 32,
  // which is then placed 8 pixels from the top.
  const int sw = w >= h ? size : std::max(1, w * size / h);
  const int sh = h >= w ? size : std::max(1, h * size / w);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, sw, sh, GDK_INTERP_HYPER);
  GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  // Only after the scaling, because the loader owns `source`.
  g_object_unref(loader);
  if (!scaled || !canvas) {
    if (scaled) g_object_unref(scaled);
    if (canvas) g_object_unref(canvas);
    return Error{"cannot scale the icon"};
  }
  gdk_pixbuf_fill(canvas, 0);
  // The scaled copy may lack an alpha channel, but copying between pixbufs needs matching formats.
  // This makes a version with alpha for the canvas and leaves no colour marked as transparent.
  GdkPixbuf* withAlpha = gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
  g_object_unref(scaled);
  gdk_pixbuf_copy_area(withAlpha, 0, 0, sw, sh, canvas, (size - sw) / 2, (size - sh) / 2);
  g_object_unref(withAlpha);
  gchar* buffer = nullptr;
  gsize length = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(canvas, &buffer, &length, "png", &error, nullptr);
  g_object_unref(canvas);
  if (!saved) {
    std::string text = error ? error->message : "cannot write PNG";
    if (error) g_error_free(error);
    return Error{text};
  }
  std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + length);
  g_free(buffer);
  return out;
}

// Runs inside a signal handler, so it only touches the two sig_atomic_t globals and calls kill,
// which is allowed there. The first signal is the one remembered. The test for a group above zero
// is vital: kill with 0 would signal this process's own group.
void InterruptBundle(int signal) {
  if (g_interruptSignal == 0) g_interruptSignal = signal;
  const pid_t group = g_toolGroup;
  if (group > 0) kill(-group, SIGTERM);
}

// The flag outlives a run: until it is cleared, each further call of Bundle in the same process
// fails at once.
void ResetBundleInterruption() { g_interruptSignal = 0; }

int BundleInterruption() { return g_interruptSignal; }

Result<std::string> Bundle(const BundleRequest& request, std::ostream& log) {
  if (Status s = Interrupted(); !s) return Error{s.error()};
  // Old folders are cleared before a new one is made, so a run that was killed costs disk space
  // only until the next start.
  RemoveLeftovers(ScratchRoot(), log);
  // Lives until the builder has returned, so the package is already in its final place, or its
  // partial file removed, when the scratch folder goes.
  TempFolder scratch;
  if (!scratch.ok()) return Error{"cannot create a temporary folder: " + ErrnoText()};
  // The router is tested first, so for a request with `router` set the program path and an MSI
  // format play no part here; RunBundle refuses such combinations beforehand.
  if (request.router) return BundleRouter(request, scratch.path(), log);
  if (request.format == PackageFormat::kMsi) return BundleMsi(request, scratch.path(), log);
  return BundleProgram(request, scratch.path(), log);
}

int RunBundle(const std::vector<std::string>& args, const UsageErrorFn& usageError,
              const std::string& defaultTemplate) {
  BundleRequest request;
  std::string format;
  // Maps each option to the field it fills, so a new option with one value needs only a line here.
  // "-o" and "--output" share a field; when an option is repeated, the last value wins.
  const std::vector<std::pair<const char*, std::string*>> values = {
      {"--format", &format},
      {"-o", &request.outputFolder},
      {"--output", &request.outputFolder},
      {"--name", &request.name},
      {"--id", &request.id},
      {"--summary", &request.summary},
      {"--maintainer", &request.maintainer},
      {"--homepage", &request.homepage},
      {"--category", &request.category},
      {"--version", &request.version},
      {"--template", &request.templatePath},
      {"--license", &request.license},
      {"--bugtracker", &request.bugTracker},
      {"--help-url", &request.helpUrl},
      {"--developer", &request.developer},
      {"--release-notes", &request.releaseNotes},
      {"--content-rating", &request.contentRating},
      {"--keywords", &request.keywords},
      {"--generic-name", &request.genericName},
      {"--icon", &request.iconPath},
  };
  // Options that may be given more than once.
  const std::vector<std::pair<const char*, std::vector<std::string>*>> lists = {
      {"--screenshot", &request.screenshots},
      {"--localized-name", &request.localizedNames},
      {"--localized-summary", &request.localizedSummaries},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return usageError("");
    if (a == "--router") {
      request.router = true;
      continue;
    }
    if (a.empty() || a[0] != '-') {
      if (!request.programPath.empty())
        return usageError("more than one program given ('" + request.programPath + "' and '" + a + "')");
      request.programPath = a;
      continue;
    }
    std::string* target = nullptr;
    std::vector<std::string>* list = nullptr;
    for (const auto& [name, destination] : values)
      if (a == name) target = destination;
    for (const auto& [name, destination] : lists)
      if (a == name) list = destination;
    if (!target && !list) return usageError("unknown option '" + a + "'");
    // The following argument is taken as the value whatever it looks like, even if it starts with
    // a dash, so only the end of the list counts as missing.
    if (i + 1 >= args.size()) return usageError(a + " needs a value");
    if (list)
      list->push_back(args[++i]);
    else
      *target = args[++i];
  }
  if (format == "deb")
    request.format = PackageFormat::kDeb;
  else if (format == "rpm")
    request.format = PackageFormat::kRpm;
  else if (format == "msi")
    request.format = PackageFormat::kMsi;
  else if (format.empty())
    return usageError("--format deb, rpm or msi is required");
  else
    return usageError("--format must be deb, rpm or msi, not '" + format + "'");
  if (request.outputFolder.empty()) return usageError("-o <folder> is required");
  if (request.router && !request.programPath.empty())
    return usageError("--router makes the router's package; give no program with it");
  if (!request.router && request.programPath.empty()) return usageError("no program given");
  if (request.router && request.format == PackageFormat::kMsi)
    return usageError("the router runs on Linux only; it has no MSI");
  // Filled in after parsing, so an explicit --template always wins.
  if (request.templatePath.empty()) request.templatePath = defaultTemplate;

  // SIGINT, SIGTERM and SIGHUP end the tool running now and let Bundle() remove its scratch
  // folder and partial package; a second signal ends the process at once (the next run
  // removes what that leaves).
  struct sigaction action {};
  action.sa_handler = [](int signal) {
    InterruptBundle(signal);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    // Sets the default action for all three signals, not just the one received, so that Ctrl+C
    // followed by SIGTERM also ends the process at once.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &plain, nullptr);
  };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the wait for a tool returns at once
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);

  // Progress and warnings go to the error stream; standard output carries only the finished
  // package's path, so a script can capture it.
  Result<std::string> written = Bundle(request, std::cerr);
  if (!written) {
    std::cerr << "vela-pack: " << written.error() << "\n";
    if (const int signal = BundleInterruption(); signal != 0) {
      std::cerr << "vela-pack: removed the scratch folder and the partial package\n";
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      sigaction(signal, &plain, nullptr);
      // Ending by the same signal lets the calling shell or make see an interruption and not an
      // ordinary failure. By now Bundle has returned and its destructors have cleaned up.
      raise(signal);
    }
    return 1;
  }
  std::cout << *written << "\n";
  return 0;
}

}  // namespace vela::pack
