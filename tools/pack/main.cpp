// vela-pack: makes packaged programs from web applications, and inspects them.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "pack/Bundle.h"
#include "pack/Packer.h"
#include "pack/Sign.h"
#include "pack/UpdateCommands.h"
#include "update/UpdateVerify.h"

namespace {

// Turns the command line into one call of the packing library and the outcome into an exit code.
// main picks the command from the first argument; inspect and pack report their failures here,
// while the key, publishing, signing and bundling commands get the remaining arguments and return
// their own exit code. Those handlers are also given a callback into UsageError, so a bad command
// line reads the same whichever side finds it. For pack, the arguments are gathered into one
// request, checked for completeness, given a default shell if none was named, and then run.
constexpr char kUsage[] =
    "Usage:\n"
    "  vela-pack pack <web-app folder or .zip> --options <options.json> [--template <shell>]\n"
    "                 [--icon <png>] [--version a.b.c.d] [--update-key <NAME.pub>]\n"
    "                 [--program-id <32 hex digits>] [--unchecked-options] -o <output>\n"
    "  vela-pack inspect <program>\n"
    "  vela-pack keygen -o <NAME>\n"
    "  vela-pack publish <new program> --key <NAME> [--descr <text>] -o <folder>\n"
    "  vela-pack bundle <program> --format deb|rpm [--name <package>] [--id <app id>]\n"
    "                 [--summary <text>] [--maintainer 'Name <address>'] [--homepage <url>]\n"
    "                 [--category <A;B;>] [--version <version>] [--license <SPDX expression>]\n"
    "                 [--bugtracker <url>] [--help-url <url>] [--developer <name>]\n"
    "                 [--screenshot <url>]... [--release-notes <text>] [--content-rating <id=value,...>]\n"
    "                 [--keywords <a;b;>] [--generic-name <text>] [--localized-name <locale=text>]...\n"
    "                 [--localized-summary <locale=text>]... [--icon <png or svg>] -o <folder>\n"
    "  vela-pack bundle <program.exe> --format msi --version <a.b.c> [--name <package>] [--id <app id>]\n"
    "                 [--summary <text>] [--maintainer 'Name <address>'] [--developer <name>]\n"
    "                 [--homepage <url>] -o <folder>\n"
    "  vela-pack bundle --router --format deb|rpm [--template <shell>] [--version <version>] -o <folder>\n"
    "  vela-pack sign <program.exe or .msi> --key <key> --cert <certificate> [--pass-file <file>]\n"
    "                 [--description <text>] [--url <url>] [--timestamp <url>] [-o <output>]\n"
    "  vela-pack --help\n"
    "\n"
    "pack     Builds a packaged program: a copy of the shell (--template; default: the Vela_Run\n"
    "         next to vela-pack, without its debug information) carrying the encrypted option\n"
    "         set and the web application as an encrypted archive. The web application needs an\n"
    "         index.html at its root.\n"
    "         --icon sets the program's main icon (PNG), --version its version record.\n"
    "         --update-key gives the public key (from keygen) that checks the program's\n"
    "         updates; without it only a key built into the shell does, and without\n"
    "         either the program refuses every update.\n"
    "         --program-id names the program in its updates (an update is accepted only\n"
    "         when signed for this id); without it a program already at <output> keeps\n"
    "         its id, else a new random one is made. inspect shows it.\n"
    "         --unchecked-options packs option text the program will refuse (not an object,\n"
    "         a bad integer) with a warning instead of an error, to try out that case.\n"
    "inspect  Shows a packaged program's version, update key, footer and its checks, its\n"
    "         options and the entries of its archive.\n"
    "keygen   Makes an update key pair: the private key NAME (mode 0600; keep it secret,\n"
    "         it signs your updates) and the public key NAME.pub (for pack --update-key).\n"
    "         Never replaces existing files.\n"
    "publish  Signs a new build for the update folder (the web folder of EX_Update_URL):\n"
    "         writes the program as NAME-VERSION and NewVersion.txt with its version (from\n"
    "         the program's version record, set by pack --version), size, SHA-256 and\n"
    "         signature, into the folder. --descr is the what's-new text (its line\n"
    "         breaks start new lines). Copy the files to the web folder, the program first.\n"
    "bundle   Makes an installable package of a packaged program: the program in\n"
    "         /usr/lib/<package>/ with its updates off (the package manager updates it),\n"
    "         /usr/bin/<package>, a desktop entry, icons and AppStream data named by the\n"
    "         application id (default: run.vela.<file name>), and dependencies on the\n"
    "         libraries it links and on the router's package. The package name defaults to\n"
    "         the file name in lower case, the version to the program's version record, the\n"
    "         maintainer to DEBFULLNAME <DEBEMAIL>. --router makes the package of the port-80\n"
    "         router (vela-http-router) from the shell's resources instead. --format msi\n"
    "         makes a per-user Windows installer of a packed Windows program (under\n"
    "         %LOCALAPPDATA%\\Programs\\<package>, a Start-menu shortcut, an uninstall\n"
    "         entry; a higher --version upgrades). Prints the package's path. See\n"
    "         docs/packages.md.\n"
    "sign     Puts an Authenticode signature on a Windows program or an MSI with\n"
    "         osslsigncode, made with your own code-signing key and certificate (the key's\n"
    "         password, if any, in a file: --pass-file). Replaces the file unless -o is\n"
    "         given. See docs/packages.md.\n"
    "\n"
    "Exit codes: 0 done, 1 the work failed, 2 bad command line.\n";

// Returns the exit code for a bad command line, so that callers can write "return
// UsageError(...)". The text goes to stderr, which keeps stdout free for output that was asked
// for.
int UsageError(const std::string& message) {
  std::cerr << "vela-pack: " << message << "\n\n" << kUsage;
  return 2;
}

// The shell of an installed toolkit (<prefix>/lib/vela-run/ beside <prefix>/bin/), next to
// this program, or in the build tree: the one the build stripped of its debug information
// when it is there, else the shell itself.
std::string DefaultTemplate() {
  // One byte is held back from readlink, which reports a length and adds no terminating NUL; the
  // string below is therefore built from buf and n, not from buf alone.
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // Without the program's own path there is no folder to search from, so a bare relative name is
  // returned, which resolves against the current directory.
  if (n <= 0) return "Vela_Run";
  std::filesystem::path dir = std::filesystem::path(std::string(buf, static_cast<size_t>(n))).parent_path();
  // The first existing candidate wins, so order matters: the installed layout, then the stripped
  // shells beside the program and in the build tree, then the unstripped ones. For
  // /opt/vela/bin/vela-pack, dir is /opt/vela/bin and the first path tried is
  // /opt/vela/lib/vela-run/Vela_Run-template.
  for (const auto& candidate : {dir.parent_path() / "lib/vela-run/Vela_Run-template", dir / "Vela_Run-template",
                                dir / "src/window/Vela_Run-template", dir / "Vela_Run", dir / "src/window/Vela_Run"})
    if (std::filesystem::exists(candidate)) return candidate.string();
  // Reached when no candidate exists: the result is then a full path to a missing file, not an
  // empty string, so callers must not take it as proof that a shell was found.
  return (dir / "Vela_Run").string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A missing command is an error (exit code 2, usage on stderr), unlike an explicit request for
  // help, which prints to stdout and returns 0.
  if (args.empty()) return UsageError("no command given");
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }

  if (command == "inspect") {
    // The count includes the command itself, so 2 means "inspect" plus one file.
    if (args.size() != 2) return UsageError("inspect takes exactly one program file");
    vela::Status s = vela::pack::Inspect(args[1], std::cout);
    if (!s) {
      std::cerr << "vela-pack: " << s.error() << "\n";
      return 1;
    }
    return 0;
  }

  if (command == "keygen" || command == "publish" || command == "sign") {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // The handlers' contract for usage: an empty message means help was asked for and gives 0;
    // other text is an error and gives 2. The handler is expected to pass the returned number on
    // as its exit code.
    const auto usage = [](const std::string& message) {
      if (message.empty()) {
        std::cout << kUsage;
        return 0;
      }
      return UsageError(message);
    };
    if (command == "sign") return vela::pack::RunSign(rest, usage);
    return command == "keygen" ? vela::pack::RunKeygen(rest, usage) : vela::pack::RunPublish(rest, usage);
  }

  if (command == "bundle") {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // DefaultTemplate() is an argument here, so the search for a shell runs before RunBundle
    // starts, whatever options were given.
    return vela::pack::RunBundle(
        rest,
        [](const std::string& message) {
          if (message.empty()) {
            std::cout << kUsage;
            return 0;
          }
          return UsageError(message);
        },
        DefaultTemplate());
  }

  if (command != "pack") return UsageError("unknown command '" + command + "'");
  vela::pack::PackRequest request;
  // Starts at 1 to skip the command. Options and the web application may come in any order, and a
  // repeated option overwrites its earlier value.
  for (size_t i = 1; i < args.size(); ++i) {
    // Stays bound to the option's name even after value() moves i on, which is why the "needs a
    // value" message below names the option and not its value.
    const std::string& a = args[i];
    // Takes the argument after the option and advances i past it, so the loop doesn't read it
    // again. With "pack app --options o.json -o out", i goes from 2 to 3 here and the loop
    // continues at 4 with "-o". If "out" were left off, i + 1 would be 5, equal to the size, and
    // the result false. The next argument is taken as it stands, even if it starts with a dash.
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    // Stays true for arguments that take no value; only a failed value() clears it.
    bool ok = true;
    if (a == "--options")
      ok = value(request.optionsPath);
    else if (a == "--template")
      ok = value(request.templatePath);
    else if (a == "--icon")
      ok = value(request.iconPath);
    else if (a == "--version")
      ok = value(request.version);
    else if (a == "--update-key")
      ok = value(request.updateKeyPath);
    else if (a == "--program-id")
      ok = value(request.programId);
    else if (a == "-o" || a == "--output")
      ok = value(request.outputPath);
    else if (a == "--unchecked-options")
      request.uncheckedOptions = true;
    else if (a == "--help" || a == "-h") {
      // Help ends the run at once, before the checks for required arguments, so "pack --help"
      // works alone.
      std::cout << kUsage;
      return 0;
    } else if (!a.empty() && a[0] == '-')
      return UsageError("unknown option '" + a + "'");
    else if (request.source.empty())
      request.source = a;
    else
      return UsageError("more than one web application given ('" + request.source + "' and '" + a + "')");
    if (!ok) return UsageError(a + " needs a value");
  }
  // These checks must wait until the loop has seen every argument, since the order is free.
  if (request.source.empty()) return UsageError("no web application folder or .zip given");
  if (request.optionsPath.empty()) return UsageError("--options <options.json> is required");
  if (request.outputPath.empty()) return UsageError("-o <output> is required");
  // Filled in only after the required arguments are known to be there, so a --template given by
  // the user spares the search.
  if (request.templatePath.empty()) request.templatePath = DefaultTemplate();

  // Tests stderr because that is the stream Pack is given below; with stderr redirected to a file
  // the flag is false.
  request.progressInPlace = isatty(STDERR_FILENO) == 1;
  vela::Status s = vela::pack::Pack(request, std::cerr);
  if (!s) {
    std::cerr << "vela-pack: " << s.error() << "\n";
    return 1;
  }
  // Read back from the finished output, because request.programId is empty when the id was kept
  // from an earlier program or newly made. A failure here shows as "none" and doesn't change the
  // exit code: the packing itself has succeeded.
  vela::Result<std::string> programId = vela::update::ProgramIdOf(request.outputPath);
  std::cerr << "vela-pack: wrote " << request.outputPath << " (program id " << (programId ? *programId : "none")
            << ")\n";
  return 0;
}
