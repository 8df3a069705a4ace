/*
 * Signs a Windows program or an MSI by running osslsigncode as a child process. RunSign turns the
 * command line into a SignRequest; Sign checks it, finds the tool, runs it through RunQuiet and
 * moves the result into place. Failures travel back as text in Result or Status until RunSign
 * prints them. Progress and errors go to standard error, so standard output carries only the path
 * of the signed file.
 */
#include "pack/Sign.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "pack/BundleMsi.h"
#include "pack/BundleText.h"
#include "support/ErrnoText.h"

extern char** environ;

namespace vela::pack {
namespace fs = std::filesystem;
namespace {

constexpr uint8_t kCompoundFileMagic[8] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};

// Returns an empty string when no directory has an executable of that name. An unset or empty PATH
// is replaced by a short default list.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path && *path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The comparison includes the end so that the last element, which has no colon after it, is
  // handled: for "/a:/b" start goes 0, 3, 6 and the loop stops.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    // An empty PATH element traditionally means the current directory; it is passed over, so the
    // tool is not picked up from there.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    start = end + 1;
  }
  return "";
}

// Runs `argv` (argv[0] a full path) without a shell; its output and errors, together, are
// returned in `output`.
Result<int> RunQuiet(const std::vector<std::string>& argv, std::string& output) {
  char pattern[] = "/tmp/vela-sign-XXXXXX";
  // Output goes to a file and not a pipe: the parent reads only after the child has ended, and a
  // full pipe would leave both waiting for each other.
  const int fd = mkstemp(pattern);
  if (fd < 0) return Error{"cannot create a temporary file: " + ErrnoText()};
  // The open descriptor keeps the file alive without a name, so it disappears on close however
  // this function or the process ends.
  unlink(pattern);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A tool that reads standard input meets end of file instead of waiting for someone to type.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
  // posix_spawn takes pointers to writable characters, so they point into a copy that has to live
  // until the call returns.
  std::vector<std::string> copy = argv;
  std::vector<char*> raw;
  for (std::string& a : copy) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close(fd);
    // posix_spawn returns its error number and need not set errno, hence the explicit rc.
    return Error{"cannot run " + argv[0] + ": " + ErrnoText(rc)};
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended; only other errors give up.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      close(fd);
      return Error{"cannot wait for " + argv[0] + ": " + ErrnoText()};
    }
  output.clear();
  // The child wrote through the same open file and moved the shared offset, so reading has to
  // begin with a rewind.
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  close(fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The last lines of a tool's output that say what went wrong.
std::string Tail(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  size_t start = t.size();
  for (int lines = 0; lines < 4 && start > 0; ++lines) {
    const size_t nl = t.rfind('\n', start - 1);
    start = nl == std::string::npos ? 0 : nl;
    if (nl == std::string::npos) break;
  }
  return t.substr(start == 0 ? 0 : start + 1);
}

// `what` is the phrase used in the message. Passing an error code keeps the file test from
// throwing, and anything but a regular file is refused.
Status CheckReadable(const std::string& what, const std::string& path) {
  std::error_code ec;
  if (path.empty()) return Error{what + " is required"};
  if (!fs::is_regular_file(path, ec) || access(path.c_str(), R_OK) != 0)
    return Error{"cannot read " + what + " " + path};
  return Status::Ok();
}

}  // namespace

// Decides by the leading bytes alone, not by the file's extension.
Result<std::string> SignableKind(const std::vector<uint8_t>& head) {
  if (head.size() >= sizeof kCompoundFileMagic &&
      std::equal(std::begin(kCompoundFileMagic), std::end(kCompoundFileMagic), head.begin()))
    return std::string("MSI");
  if (Status s = CheckWindowsProgram(head); !s)
    return Error{s.error().substr(0, s.error().find(';')) + "; sign takes a Windows program (.exe) or an MSI"};
  return std::string("PE");
}

Result<std::string> Sign(const SignRequest& r, std::ostream& log) {
  if (Status s = CheckReadable("the file to sign", r.inputPath); !s) return Error{s.error()};
  std::vector<uint8_t> head(4096);
  {
    std::ifstream in(r.inputPath, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer must not be judged by the zeros behind its end.
    head.resize(static_cast<size_t>(in.gcount()));
  }
  Result<std::string> kind = SignableKind(head);
  if (!kind) return Error{r.inputPath + ": " + kind.error()};
  if (Status s = CheckReadable("the key (--key)", r.keyPath); !s) return Error{s.error()};
  if (Status s = CheckReadable("the certificate (--cert)", r.certPath); !s) return Error{s.error()};
  if (!r.passFilePath.empty())
    if (Status s = CheckReadable("the password file (--pass-file)", r.passFilePath); !s) return Error{s.error()};
  struct stat st {};
  // Tests the permission bits of group and others: mode 0640 warns, 0600 does not. Signing goes on
  // either way.
  if (stat(r.keyPath.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
    log << "warning: the key " << r.keyPath << " can be read by other users; keep it to yourself (chmod 600)\n";
  for (const auto& [what, text] : {std::pair{"--description", &r.description}, std::pair{"--url", &r.url},
                                   std::pair{"--timestamp", &r.timestampUrl}})
    if (Status s = CheckPackageText(what, *text); !s) return Error{s.error()};
  // Both addresses are optional, so empty ones pass. The search from position 0 accepts the scheme
  // only at the very start and in lower case.
  for (const auto& [what, url] : {std::pair{"--url", &r.url}, std::pair{"--timestamp", &r.timestampUrl}})
    if (!url->empty() && url->rfind("https://", 0) != 0 && url->rfind("http://", 0) != 0)
      return Error{std::string(what) + " must be an http:// or https:// address"};

  const std::string tool = FindOnPath("osslsigncode");
  if (tool.empty())
    return Error{"osslsigncode is not installed; install the package osslsigncode (apt-get install osslsigncode)"};
  // Without an output path the input is signed in place.
  const std::string target = r.outputPath.empty() ? r.inputPath : r.outputPath;
  const fs::path targetPath(target);
  // The temporary file sits in the target's own directory, so the rename stays within one file
  // system and replaces the target in one step: out/setup.exe uses out/.setup.exe.part.
  const std::string part = (targetPath.parent_path() / ("." + targetPath.filename().string() + ".part")).string();
  // Removes what an interrupted run may have left under this name.
  unlink(part.c_str());
  // No password on the command line (other users see it there): osslsigncode reads it from the file.
  std::vector<std::string> argv = {tool, "sign", "-certs", r.certPath, "-key", r.keyPath, "-h", "sha256"};
  if (!r.passFilePath.empty()) argv.insert(argv.end(), {"-readpass", r.passFilePath});
  if (!r.description.empty()) argv.insert(argv.end(), {"-n", r.description});
  if (!r.url.empty()) argv.insert(argv.end(), {"-i", r.url});
  if (!r.timestampUrl.empty()) argv.insert(argv.end(), {"-ts", r.timestampUrl});
  argv.insert(argv.end(), {"-in", r.inputPath, "-out", part});
  log << "signing " << r.inputPath << " (" << *kind << ") with osslsigncode\n";
  std::string output;
  Result<int> rc = RunQuiet(argv, output);
  // Covers both a tool that could not be run and one that reported failure; in either case the
  // target has not been touched.
  if (!rc || *rc != 0) {
    unlink(part.c_str());
    return Error{rc ? "osslsigncode could not sign " + r.inputPath + ": " + Tail(output) : rc.error()};
  }
  // The signed file keeps the input's mode (an executable stays one).
  if (stat(r.inputPath.c_str(), &st) == 0) chmod(part.c_str(), st.st_mode & 07777);
  if (rename(part.c_str(), target.c_str()) != 0) {
    // The message is built before unlink, which could overwrite errno.
    const std::string error = SystemError("cannot write", target);
    unlink(part.c_str());
    return Error{error};
  }
  return target;
}

// Returns 0 on success, 1 when signing fails, and whatever usageError returns for a wrong command
// line or a request for help.
int RunSign(const std::vector<std::string>& args, const UsageErrorFn& usageError) {
  SignRequest request;
  // Maps each option to the field it fills. Two spellings share outputPath, and a repeated option
  // overwrites the earlier value.
  const std::vector<std::pair<const char*, std::string*>> values = {
      {"--key", &request.keyPath},
      {"--cert", &request.certPath},
      {"--pass-file", &request.passFilePath},
      {"--description", &request.description},
      {"--url", &request.url},
      {"--timestamp", &request.timestampUrl},
      {"-o", &request.outputPath},
      {"--output", &request.outputPath},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return usageError("");
    // Tested before the option table so that the user learns about --pass-file instead of seeing
    // an unknown option.
    if (a == "--pass" || a == "--password")
      return usageError(a +
                        " is not taken: a password on the command line is visible to other users; put it in a "
                        "file (mode 600) and give --pass-file");
    // Anything without a leading dash is the input file. A lone "-" is treated as an option and so
    // refused.
    if (a.empty() || a[0] != '-') {
      if (!request.inputPath.empty()) return usageError("more than one file given");
      request.inputPath = a;
      continue;
    }
    std::string* target = nullptr;
    for (const auto& [name, destination] : values)
      if (a == name) target = destination;
    if (!target) return usageError("unknown option '" + a + "'");
    // The next argument is taken as the value even when it starts with a dash: "--key --cert"
    // makes "--cert" the key path.
    if (i + 1 >= args.size()) return usageError(a + " needs a value");
    *target = args[++i];
  }
  if (request.inputPath.empty()) return usageError("no file given");
  if (request.keyPath.empty() || request.certPath.empty())
    return usageError("--key and --cert are required (your own code-signing key and certificate)");
  Result<std::string> signed_ = Sign(request, std::cerr);
  if (!signed_) {
    std::cerr << "vela-pack: " << signed_.error() << "\n";
    return 1;
  }
  std::cout << *signed_ << "\n";
  return 0;
}

}  // namespace vela::pack
