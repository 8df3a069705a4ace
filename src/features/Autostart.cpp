/*
 * Creates or deletes the desktop entry that starts the program at log-in. Sync compares the option
 * with the file's presence and calls SetAutostart only when they differ. Enabling makes the folder
 * first and then writes the text built by AutostartDesktopEntry; disabling unlinks the file. The
 * check, the write and the delete all take their path from EntryPath, so a change there leaves
 * entries under the old name behind.
 */
#include "features/Autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/Folders.h"
#include "support/ReplacementFile.h"

namespace vela {

namespace {

// A string value of a desktop entry: backslash and the control characters escaped.
std::string EscapeStringValue(const std::string& text) {
  std::string out;
  // Working byte by byte keeps UTF-8 intact, since the bytes of its multi-byte characters never
  // equal these ASCII ones.
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The desktop's autostart folder keeps the mode desktops give it (0755 under the usual
// umask): other programs of the session read it. Missing folders above it are the
// program's own and readable by the user only.
Status MakeAutostartFolder(const std::string& configRoot) {
  if (!ForceDirectories(configRoot)) {
    // Saved first, because building the message may change errno.
    const int error = errno;
    return Error{configRoot + ": " + std::strerror(error)};
  }
  const std::string folder = configRoot + "/autostart";
  struct stat st {};
  // An existing folder is fine, and stat follows links, so a link to a folder counts too.
  if (::mkdir(folder.c_str(), 0755) != 0 &&
      !(errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    // A plain file named "autostart" leaves EEXIST, which is reported as "not a directory" because
    // "file exists" would mislead.
    const int error = errno == EEXIST ? ENOTDIR : errno;
    return Error{folder + ": " + std::strerror(error)};
  }
  return Status::Ok();
}

}  // namespace

// Quoting comes first and string escaping second, as a reader undoes them in reverse. The path
// /a$b becomes "/a\$b" and then "/a\\$b", quotes included; 5% becomes "5%%".
std::string DesktopExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';  // field codes start with '%'
  }
  quoted += '"';
  return EscapeStringValue(quoted);
}

std::string AutostartDesktopEntry(const std::string& valueName, const std::string& programPath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         EscapeStringValue(valueName) +
         "\n"
         "Exec=" +
         DesktopExecArgument(programPath) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string Autostart::EntryPath() const {
  return ctx_.appDataRoot + "/autostart/" + AutostartValueName(ctx_.program.fileName) + ".desktop";
}

bool Autostart::IsAutostartSet() const {
  struct stat st {};
  // lstat does not follow links, so a dangling link still counts as set, and unlink removes that
  // link itself. An lstat error counts as not set.
  return lstat(EntryPath().c_str(), &st) == 0;
}

// Deleting an entry that is already gone (ENOENT) is no failure.
bool Autostart::SetAutostart(bool enable) {
  Status done;
  if (enable) {
    if (const Status folder = MakeAutostartFolder(ctx_.appDataRoot); !folder) {
      done = folder;
    } else {
      done = ReplaceFileContents(EntryPath(),
                                 AutostartDesktopEntry(AutostartValueName(ctx_.program.fileName), ctx_.program.path));
    }
  } else if (unlink(EntryPath().c_str()) != 0 && errno != ENOENT) {
    done = Error{std::strerror(errno)};
  }
  if (done) return true;
  platform::MessageBoxRequest request;
  request.text = "操作失败：" + done.error() + "\r提示：所有用户自启动需要管理员权限";
  request.caption = ctx_.form.Window().Caption();
  request.icon = platform::MessageIcon::kError;
  ctx_.platform.MessageBoxes().ShowMessage(request);
  return false;
}

// The results are dropped because SetAutostart has already shown the error. The file is looked at
// anew on each call, so a later Sync tries again.
void Autostart::Sync() {
  const bool wanted = ctx_.options.EX_Autostartonboot;
  if (wanted && !IsAutostartSet()) {
    (void)SetAutostart(true);
  } else if (!wanted && IsAutostartSet()) {
    (void)SetAutostart(false);
  }
}

}  // namespace vela
