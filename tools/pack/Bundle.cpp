#include "pack/Bundle.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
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
#include "pack/OptionEncoder.h"
#include "pack/PayloadWriter.h"
#include "pack/ResourceWriter.h"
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

constexpr char kMediaRecommends[] = "gstreamer1.0-plugins-good, gstreamer1.0-libav";
constexpr char kDefaultSummary[] = "Web application that runs in a desktop window";

// A folder removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vela-bundle-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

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
};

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

Result<std::string> RequireTool(const std::string& name) {
  std::string path = FindTool(name);
  if (!path.empty()) return path;
  std::string package = name;
  for (const ToolHome& home : kToolHomes)
    if (name == home.tool) package = home.debPackage;
  return Error{name + " is not installed; install the package " + package + " (apt-get install " + package + ")"};
}

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `argv` (argv[0] a full path) in `cwd`, its output and errors into files of `scratch`,
// and waits. No shell: every argument reaches the tool as it is.
Result<ToolRun> RunTool(const std::vector<std::string>& argv, const std::string& cwd, const std::string& scratch) {
  const std::string outPath = scratch + "/tool.out";
  const std::string errPath = scratch + "/tool.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> raw;
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error{"cannot run " + argv[0] + ": " + ErrnoText(rc)};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return Error{"cannot wait for " + argv[0] + ": " + ErrnoText()};
  ToolRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
  return run;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  size_t start = text.find_first_not_of(" \n");
  return start == std::string::npos ? std::string() : text.substr(start);
}

Status MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error{"cannot create " + path + ": " + ec.message()};
  return Status::Ok();
}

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
  chmod(root.c_str(), 0755);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
}

// gzip -9n: best compression, no name, no time stamp.
Result<std::string> Gzip9(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return Error{"cannot compress"};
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
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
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
    if (rel == "DEBIAN" || rel.rfind("DEBIAN/", 0) == 0) continue;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(rel);
  }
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
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      kib += (it->file_size(ec) + 1023) / 1024;
    else
      kib += 1;
  }
  return kib;
}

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
  if (!address.empty() && address.find('<') != std::string::npos) return address;  // "Name <address>" form
  if (name.empty() || address.empty()) {
    const passwd* pw = getpwuid(getuid());
    std::string login = pw && pw->pw_name ? pw->pw_name : "user";
    if (name.empty()) {
      name = pw && pw->pw_gecos && *pw->pw_gecos ? std::string(pw->pw_gecos) : login;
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

Status CheckOneLine(const std::string& what, const std::string& value, size_t maxSize) {
  if (value.find_first_of("\n\r") != std::string::npos) return Error{what + " must be one line"};
  if (value.size() > maxSize) return Error{what + " may have at most " + std::to_string(maxSize) + " characters"};
  return Status::Ok();
}

Status CheckRequestTexts(const BundleRequest& r, std::string& maintainer) {
  if (Status s = CheckOneLine("--summary", r.summary, 80); !s) return s;
  if (Status s = CheckOneLine("--maintainer", maintainer, 200); !s) return s;
  const size_t lt = maintainer.find('<');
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
          c == '_'))
      return Error{"--category holds desktop categories separated by ';', like AudioVideo;Player;"};
  return Status::Ok();
}

// The package's architecture name on this machine.
Result<std::string> Architecture(PackageFormat format, const std::string& scratch) {
  if (format == PackageFormat::kDeb) {
    Result<std::string> dpkg = RequireTool("dpkg");
    if (!dpkg) return Error{dpkg.error()};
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
  if (Status s = WriteFile(source + "/debian/control",
                           "Source: " + packageName + "\nMaintainer: Packager <packager@example.org>\n\nPackage: " +
                               packageName + "\nArchitecture: any\n",
                           0644);
      !s)
    return Error{s.error()};
  Result<ToolRun> run = RunTool({*tool, "-O", "--warnings=0", fs::absolute(elfPath).string()}, source, scratch);
  if (!run) return Error{run.error()};
  if (run->exitCode != 0) return Error{"dpkg-shlibdeps failed: " + Trim(run->err)};
  const std::string out = Trim(run->out);
  const std::string key = "shlibs:Depends=";
  const size_t at = out.find(key);
  if (at == std::string::npos) return Error{"dpkg-shlibdeps named no libraries"};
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
    md5sums += *md5 + "  " + rel + "\n";
  }
  control.installedSizeKiB = InstalledSizeKiB(stage);
  if (Status s = WriteFile(stage + "/DEBIAN/control", DebianControlText(control), 0644); !s) return Error{s.error()};
  if (Status s = WriteFile(stage + "/DEBIAN/md5sums", md5sums, 0644); !s) return Error{s.error()};
  if (scripts) {
    for (const auto& [name, text] : {std::pair{"postinst", &scripts->postinst}, std::pair{"prerm", &scripts->prerm},
                                     std::pair{"postrm", &scripts->postrm}})
      if (Status s = WriteFile(stage + "/DEBIAN/" + name, *text, 0755); !s) return Error{s.error()};
  }
  NormalizeFolderModes(stage);
  if (Status made = MakeFolder(outputFolder); !made) return Error{made.error()};
  const std::string file = control.package + "_" + control.version + "_" + control.architecture + ".deb";
  const std::string target = (fs::path(outputFolder) / file).string();
  const std::string part = (fs::path(outputFolder) / ("." + file + ".part")).string();
  log << "building " << file << " with dpkg-deb\n";
  Result<ToolRun> run = RunTool({*dpkgDeb, "--root-owner-group", "-Zxz", "--build", stage, part}, "", scratch);
  if (!run) return Error{run.error()};
  if (run->exitCode != 0) {
    unlink(part.c_str());
    return Error{"dpkg-deb failed: " + Trim(run->err)};
  }
  if (rename(part.c_str(), target.c_str()) != 0) {
    unlink(part.c_str());
    return Error{SystemError("cannot write", target)};
  }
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
    if (it->is_symlink(ec) || !it->is_directory(ec)) paths.push_back("/" + rel);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

Status CopyRange(const std::string& from, uint64_t offset, uint64_t size, const std::string& to, mode_t mode);

// rpmbuild on the prepared tree; the package appears whole in the output folder or not at all.
Result<std::string> BuildRpm(RpmRecipe recipe, const std::string& outputFolder, const std::string& scratch,
                             std::ostream& log) {
  Result<std::string> rpmbuild = RequireTool("rpmbuild");
  if (!rpmbuild) return Error{rpmbuild.error()};
  recipe.files = PackagePaths(recipe.stage);
  for (const std::string& path : recipe.files)
    if (Status s = CheckRpmPath(path); !s) return Error{s.error()};
  NormalizeFolderModes(recipe.stage);
  const std::string recipePath = scratch + "/package.rpmbuild";
  if (Status s = WriteFile(recipePath, RpmRecipeText(recipe), 0644); !s) return Error{s.error()};
  const std::string rpms = scratch + "/rpms";
  log << "building " << recipe.name << " " << recipe.version << " with rpmbuild\n";
  Result<ToolRun> run = RunTool({*rpmbuild, "-bb", "--quiet", "--define", "_dbpath " + scratch + "/rpmdb", "--define",
                                 "_topdir " + scratch + "/rpmbuild", "--define", "_rpmdir " + rpms, "--define",
                                 "__os_install_post %{nil}", "--define", "debug_package %{nil}", "--define",
                                 "_build_id_links none", "--define", "_source_payload w9.gzdio", recipePath},
                                "", scratch);
  if (!run) return Error{run.error()};
  if (run->exitCode != 0) return Error{"rpmbuild failed: " + Trim(run->err)};
  std::string built;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(rpms, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".rpm") built = it->path().string();
  if (built.empty()) return Error{"rpmbuild wrote no package"};
  if (Status made = MakeFolder(outputFolder); !made) return Error{made.error()};
  const std::string target = (fs::path(outputFolder) / fs::path(built).filename()).string();
  const std::string part = (fs::path(outputFolder) / ("." + fs::path(built).filename().string() + ".part")).string();
  if (Status s = CopyRange(built, 0, fs::file_size(built, ec), part, 0644); !s) {
    unlink(part.c_str());
    return Error{s.error()};
  }
  if (rename(part.c_str(), target.c_str()) != 0) {
    unlink(part.c_str());
    return Error{SystemError("cannot write", target)};
  }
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
  if (!blob || !blob->tagMatched)
    return Error{programPath + ": the option set cannot be read with this packer's build settings"};
  std::string text = AnsiToUtf8(blob->plaintext);
  std::erase(text, '\0');
  return text;
}

std::string TextOption(const JsonValue& options, const char* key) {
  const JsonValue* v = options.Find(key);
  return v && (v->kind == JsonValue::Kind::String || v->kind == JsonValue::Kind::Number) ? v->text : "";
}

Status CopyRange(const std::string& from, uint64_t offset, uint64_t size, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return Error{"cannot copy " + from};
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<char> buffer(1 << 16);
  while (size > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
    if (!in.read(buffer.data(), static_cast<std::streamsize>(n))) return Error{"cannot read " + from};
    if (!out.write(buffer.data(), static_cast<std::streamsize>(n))) return Error{"cannot write " + to};
    size -= n;
  }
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
    std::erase_if(*entries, [](const ResourceEntry& e) {
      return e.type == ResourceType::RawData && e.name == kOptionResourceName;
    });
    entries->push_back(
        ResourceEntry{ResourceType::RawData, kOptionResourceName, std::vector<uint8_t>(blob.begin(), blob.end())});
  }
  if (Status s = WriteResourceSection(stripped, target, *entries); !s)
    return Error{"cannot write the program: " + s.error()};
  if (Status s = AppendPayloadWithCrc(target, payload); !s) return Error{"cannot write the program: " + s.error()};
  if (chmod(target.c_str(), 0755) != 0) return Error{target + ": " + ErrnoText()};
  log << (changed ? "updates: EX_Create_Update turned off in the packaged copy (the package manager updates it)\n"
                  : "updates: off in the program already (the package manager updates it)\n");
  return Status::Ok();
}

Status WriteDocs(const std::string& stage, const std::string& name, const std::string& version,
                 const std::string& maintainer, const std::string& homepage) {
  const std::string doc = stage + "/usr/share/doc/" + name;
  if (Status s = WriteFile(doc + "/copyright", CopyrightText(name, maintainer, homepage, Today("%Y")), 0644); !s)
    return s;
  Result<std::string> changelog = Gzip9(ChangelogText(name, version, maintainer, Today("%a, %d %b %Y %H:%M:%S +0000")));
  if (!changelog) return Error{changelog.error()};
  return WriteFile(doc + "/changelog.gz", *changelog, 0644);
}

// Runs a validator on a staged file, when it is installed; its complaints become warnings.
void Validate(const std::vector<std::string>& argv, const std::string& scratch, std::ostream& log) {
  std::string tool = FindTool(argv[0]);
  if (tool.empty()) return;
  std::vector<std::string> full = argv;
  full[0] = tool;
  Result<ToolRun> run = RunTool(full, "", scratch);
  if (run && run->exitCode != 0)
    log << "warning: " << argv[0] << " found problems:\n" << Trim(run->out + "\n" + run->err) << "\n";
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
  if (p.programFileName.empty() || p.programFileName.find('/') != std::string::npos || p.programFileName == "." ||
      p.programFileName == "..")
    p.programFileName = FileName(r.programPath);
  if (p.programFileName.size() > 255 || std::any_of(p.programFileName.begin(), p.programFileName.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      }))
    return Error{"the program's file name holds control characters or is too long; rename it"};
  p.name = r.name.empty() ? PackageNameFor(p.programFileName) : r.name;
  if (p.name.empty())
    return Error{"cannot make a package name of the file name '" + p.programFileName + "'; give --name"};
  if (Status s = CheckPackageName(p.name); !s) return Error{s.error()};
  if (p.name == kRouterPackageName) return Error{"the package name " + p.name + " belongs to the router"};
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
  if (Status s = CheckPackageVersion(p.version, r.format); !s) return Error{s.error()};
  p.displayName = TextOption(*options, "EX_SoftName");
  if (p.displayName.empty()) p.displayName = TextOption(*options, "EX_Title_String");
  if (p.displayName.empty()) p.displayName = p.programFileName;
  // The name is one line in every file that shows it.
  for (char& c : p.displayName)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  p.summary = r.summary.empty() ? kDefaultSummary : r.summary;
  p.maintainer = r.maintainer.empty() ? DefaultMaintainer(log) : r.maintainer;
  if (Status s = CheckRequestTexts(r, p.maintainer); !s) return Error{s.error()};
  p.homepage = r.homepage;
  p.categories = NormalizeCategories(r.category);
  p.date = Today("%Y-%m-%d");

  Result<std::string> arch = Architecture(r.format, scratch);
  if (!arch) return Error{arch.error()};
  if (r.format == PackageFormat::kRpm)
    if (Status s = CheckRpmPath(p.programFileName); !s) return Error{s.error()};

  const std::string stage = scratch + "/stage";
  const std::string programTarget = stage + "/usr/lib/" + p.name + "/" + p.programFileName;
  if (Status s = CopyProgramWithUpdatesOff(r.programPath, programTarget, scratch, log); !s) return Error{s.error()};
  if (Status s = MakeFolder(stage + "/usr/bin"); !s) return Error{s.error()};
  fs::create_symlink("../lib/" + p.name + "/" + p.programFileName, stage + "/usr/bin/" + p.name, ec);
  if (ec) return Error{"cannot link /usr/bin/" + p.name + ": " + ec.message()};

  const std::string desktop = stage + "/usr/share/applications/" + p.id + ".desktop";
  if (Status s = WriteFile(desktop, DesktopEntryText(p), 0644); !s) return Error{s.error()};
  const std::string metainfo = stage + "/usr/share/metainfo/" + p.id + ".metainfo.xml";
  if (Status s = WriteFile(metainfo, MetainfoText(p), 0644); !s) return Error{s.error()};
  Result<std::string> man = Gzip9(ManPageText(p));
  if (!man) return Error{man.error()};
  if (Status s = WriteFile(stage + "/usr/share/man/man1/" + p.name + ".1.gz", *man, 0644); !s) return Error{s.error()};

  std::optional<std::vector<uint8_t>> icon = LoadResourceFromFile(r.programPath, "MAINICON", ResourceType::Icon);
  if (!icon || icon->empty()) {
    log << "warning: the program has no main icon; the package installs none\n";
  } else {
    for (int size : kIconSizes) {
      Result<std::vector<uint8_t>> scaled = ScaledIcon(*icon, size);
      if (!scaled) return Error{"the program's main icon: " + scaled.error()};
      const std::string dim = std::to_string(size) + "x" + std::to_string(size);
      if (Status s = WriteFile(stage + "/usr/share/icons/hicolor/" + dim + "/apps/" + p.id + ".png",
                               std::string_view(reinterpret_cast<const char*>(scaled->data()), scaled->size()), 0644);
          !s)
        return Error{s.error()};
    }
  }
  if (Status s = WriteDocs(stage, p.name, p.version, p.maintainer, p.homepage); !s) return Error{s.error()};
  Validate({"desktop-file-validate", desktop}, scratch, log);
  Validate({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo}, scratch, log);

  const std::vector<std::string> description = {
      p.displayName + " as a desktop program: its web pages run in a window of",
      "their own, served from inside the program and shown by WebKitGTK."};
  if (r.format == PackageFormat::kRpm) {
    RpmRecipe recipe;
    recipe.name = p.name;
    recipe.version = p.version;
    recipe.summary = p.summary;
    recipe.url = p.homepage;
    recipe.requirements = kRouterPackageName;
    recipe.recommendations = "gstreamer1-plugins-good, gstreamer1-plugin-libav";
    recipe.description = description;
    recipe.stage = stage;
    recipe.ownedDirs = {"/usr/lib/" + p.name, "/usr/share/doc/" + p.name};
    return BuildRpm(recipe, r.outputFolder, scratch, log);
  }
  Result<std::string> depends = ShlibDepends(programTarget, p.name, scratch);
  if (!depends) return Error{depends.error()};
  ControlFields c;
  c.package = p.name;
  c.version = p.version;
  c.architecture = *arch;
  c.maintainer = p.maintainer;
  c.depends = *depends + ", " + kRouterPackageName;
  c.recommends = kMediaRecommends;
  c.section = "web";
  c.homepage = p.homepage;
  c.summary = p.summary;
  c.description = description;
  return BuildDeb(stage, c, nullptr, r.outputFolder, scratch, log);
}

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
  Result<std::vector<uint8_t>> routerBinary = RouterBinaryFromResource(std::move(*binary));
  if (!routerBinary) return Error{"the shell " + r.templatePath + ": " + routerBinary.error()};
  if (!r.name.empty() && r.name != kRouterPackageName)
    return Error{std::string("the router's package is always named ") + kRouterPackageName};
  std::string version = r.version;
  if (version.empty()) {
    Result<std::string> v = VersionOf(r.templatePath);
    if (!v) return Error{v.error()};
    version = *v;
  }
  if (Status s = CheckPackageVersion(version, r.format); !s) return Error{s.error()};
  std::string maintainer = r.maintainer.empty() ? DefaultMaintainer(log) : r.maintainer;
  if (Status s = CheckRequestTexts(r, maintainer); !s) return Error{s.error()};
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
    recipe.stage = stage;
    recipe.ownedDirs = {kPackagedRouterFolder, std::string("/usr/share/doc/") + kRouterPackageName};
    const MaintainerScripts scripts = RouterRpmScripts();
    recipe.post = scripts.postinst;
    recipe.preun = scripts.prerm;
    recipe.postun = scripts.postrm;
    return BuildRpm(recipe, r.outputFolder, scratch, log);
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
  c.homepage = r.homepage;
  c.summary = "port-80 router for local web application programs";
  c.description = description;
  const MaintainerScripts scripts = RouterMaintainerScripts();
  return BuildDeb(stage, c, &scripts, r.outputFolder, scratch, log);
}

}  // namespace

Result<std::vector<uint8_t>> ScaledIcon(const std::vector<uint8_t>& png, int size) {
  GError* error = nullptr;
  // The format is recognised from the bytes: PNG as the packer writes it, or the other
  // picture formats an icon may come in.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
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
  const int sw = w >= h ? size : std::max(1, w * size / h);
  const int sh = h >= w ? size : std::max(1, h * size / w);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, sw, sh, GDK_INTERP_HYPER);
  GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  g_object_unref(loader);
  if (!scaled || !canvas) {
    if (scaled) g_object_unref(scaled);
    if (canvas) g_object_unref(canvas);
    return Error{"cannot scale the icon"};
  }
  gdk_pixbuf_fill(canvas, 0);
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

Result<std::string> Bundle(const BundleRequest& request, std::ostream& log) {
  TempFolder scratch;
  if (!scratch.ok()) return Error{"cannot create a temporary folder: " + ErrnoText()};
  return request.router ? BundleRouter(request, scratch.path(), log) : BundleProgram(request, scratch.path(), log);
}

int RunBundle(const std::vector<std::string>& args, const UsageErrorFn& usageError,
              const std::string& defaultTemplate) {
  BundleRequest request;
  std::string format;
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
    for (const auto& [name, destination] : values)
      if (a == name) target = destination;
    if (!target) return usageError("unknown option '" + a + "'");
    if (i + 1 >= args.size()) return usageError(a + " needs a value");
    *target = args[++i];
  }
  if (format == "deb")
    request.format = PackageFormat::kDeb;
  else if (format == "rpm")
    request.format = PackageFormat::kRpm;
  else if (format.empty())
    return usageError("--format deb or --format rpm is required");
  else
    return usageError("--format must be deb or rpm, not '" + format + "'");
  if (request.outputFolder.empty()) return usageError("-o <folder> is required");
  if (request.router && !request.programPath.empty())
    return usageError("--router makes the router's package; give no program with it");
  if (!request.router && request.programPath.empty()) return usageError("no program given");
  if (request.templatePath.empty()) request.templatePath = defaultTemplate;

  Result<std::string> written = Bundle(request, std::cerr);
  if (!written) {
    std::cerr << "vela-pack: " << written.error() << "\n";
    return 1;
  }
  std::cout << *written << "\n";
  return 0;
}

}  // namespace vela::pack
