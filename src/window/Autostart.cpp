/*
 * Keeps a desktop entry in the autostart folder in step with the EX_Autostartonboot option. Sync
 * compares the option with the presence of the entry and calls SetAutostart only when they differ;
 * SetAutostart then writes or removes the file and shows an error box on failure. Both find the
 * file through EntryPath, which derives its name from the program's file name.
 */
#include "window/Autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/ReplacementFile.h"

namespace vela {

namespace {

constexpr std::string_view kExe = ".exe";

// A string value of a desktop entry: backslash and the control characters escaped.
std::string EscapeStringValue(const std::string& text) {
  std::string out;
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

}  // namespace

// The match is case-sensitive and not tied to the end: "a.exe.exe" gives "a", "a.EXE" stays whole,
// and "a.e.exexe" gives "a.exe".
std::string AutostartValueName(const std::string& programFileName) {
  // One pass from the left, as a replace-all does: what the removal joins is not looked at again.
  std::string out;
  size_t pos = 0;
  while (pos < programFileName.size()) {
    if (programFileName.compare(pos, kExe.size(), kExe) == 0) {
      pos += kExe.size();
    } else {
      out += programFileName[pos++];
    }
  }
  return out;
}

// Two layers of escaping, in this order: first the quoting of an Exec argument, then the escaping
// of a string value. A reader undoes them in reverse. One backslash in the path therefore ends up
// as four, and "$" as two backslashes and "$".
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

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as set.
bool Autostart::IsAutostartSet() const {
  struct stat st {};
  return lstat(EntryPath().c_str(), &st) == 0;
}

bool Autostart::SetAutostart(bool enable) {
  // Stays at its default, which the test below takes as success, unless a step fails; removing an
  // entry that is already gone (ENOENT) is no failure.
  Status done;
  if (enable) {
    std::error_code ec;
    std::filesystem::create_directories(ctx_.appDataRoot + "/autostart", ec);
    if (ec) {
      done = Error{ec.message()};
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

void Autostart::Sync() {
  const bool wanted = ctx_.options.EX_Autostartonboot;
  if (wanted && !IsAutostartSet()) {
    (void)SetAutostart(true);
  } else if (!wanted && IsAutostartSet()) {
    (void)SetAutostart(false);
  }
}

}  // namespace vela
