#include "update/uWebUpdate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "build_settings.h"
#include "support/FileIo.h"
#include "support/Folders.h"
#include "support/Helpers.h"
#include "update/UpdateVerify.h"

namespace vela::update {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// A temporary file that is removed when the object goes, unless it was renamed into place.
class PendingFile {
 public:
  explicit PendingFile(std::string path) : path_(std::move(path)) {}
  ~PendingFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  const std::string& path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// Removes the folder's files named `prefix` + six characters (mkstemp's pattern).
void RemoveLeftovers(const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

WebUpdateEnvironment DefaultWebUpdateEnvironment() {
  WebUpdateEnvironment env;
  env.programPath = CurrentProgram().path;
  env.transport = MakeCurlTransport();
  env.buildKeyHex = settings::kUpdatePublicKeyHex;
  env.report = [](const std::string& line) { std::cerr << "Vela_Run: " << line << std::endl; };
  return env;
}

TWebUpdate::TWebUpdate(WebUpdateEnvironment env) : env_(std::move(env)) {}

void TWebUpdate::SetURL(const std::string& url) {
  std::lock_guard lock(mutex_);
  url_ = url;
}

std::string TWebUpdate::URL() const {
  std::lock_guard lock(mutex_);
  return url_;
}

void TWebUpdate::Stop(const std::string& line) {
  if (stopped_.exchange(true)) return;
  if (env_.report) env_.report(line);
}

bool TWebUpdate::NewVersionAvailable() {
  if (stopped_.load()) return false;
  const std::string url = URL();
  std::string text;
  Status fetched = env_.transport->Get(url, kMaxControlFileSize,
                                       [&text](const uint8_t* data, size_t size) {
                                         text.append(reinterpret_cast<const char*>(data), size);
                                         return true;
                                       },
                                       {});
  if (!fetched) return false;
  Result<UpdateControl> control = ParseControlFile(text);
  if (!control) return false;
  if (!IsNewerVersion(control->newversion, GetFileVersionText(env_.programPath))) return false;

  // A newer version is offered: from here on it is trusted only with a valid signature.
  const std::string offered = FileVersionText(control->newversion);
  Result<UpdateOffer> offer = ReadOffer(*control);
  if (!offer) {
    Stop("update to " + offered + " refused: " + offer.error());
    return false;
  }
  Result<PublicKey> key = UpdatePublicKeyOf(env_.programPath, env_.buildKeyHex);
  if (!key) {
    Stop("update to " + offered + " refused: " + key.error());
    return false;
  }
  if (!VerifyEd25519(*key, SignedUpdateText(offer->sha256Hex, offer->file, offer->versionText), offer->signature)) {
    Stop("update to " + offered + " refused: the signature does not match the program's update key");
    return false;
  }
  std::lock_guard lock(mutex_);
  downloadAddress_ = SiblingAddress(url, offer->file);
  control_ = std::move(*control);
  offer_ = std::move(*offer);
  return true;
}

std::optional<std::vector<std::string>> TWebUpdate::NewWhatsNew() const {
  std::lock_guard lock(mutex_);
  if (!control_) return std::nullopt;
  return WhatsNewLines(*control_);
}

std::string TWebUpdate::NewVersionInfo() const {
  std::lock_guard lock(mutex_);
  return offer_ ? offer_->versionText : std::string();
}

Status TWebUpdate::DoUpdate(const UpdateProgress& progress) {
  std::optional<UpdateOffer> offer;
  std::string address;
  {
    std::lock_guard lock(mutex_);
    offer = offer_;
    address = downloadAddress_;
  }
  if (stopped_.load()) return Error{"updates are stopped in this process"};
  if (!offer) return Error{"no update has been offered"};
  Status installed = Install(*offer, address, progress);
  if (!installed) {
    Stop("update to " + offer->versionText + " failed, the program is unchanged: " + installed.error());
    return installed;
  }
  bool allow = true;
  if (OnAppRestart) OnAppRestart(allow);
  if (allow && OnRestartProgram) OnRestartProgram(env_.programPath);
  return Status::Ok();
}

Status TWebUpdate::Install(const UpdateOffer& offer, const std::string& address, const UpdateProgress& progress) {
  const ProgramLocation program = LocationOf(env_.programPath);
  struct stat old {};
  if (stat(program.path.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
    return Error{"cannot read the program file " + program.path + ": " + ErrnoText()};

  // Beside the program, so that the final rename stays within one file system. A download
  // that a killed process left behind goes first.
  const std::string prefix = "." + program.fileName + ".update-";
  RemoveLeftovers(program.folder, prefix);
  std::string pattern = program.folder + prefix + "XXXXXX";
  UniqueFd fd(mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return Error{"cannot create a file in the program's folder " + program.folder + ": " + ErrnoText()};
  PendingFile pending(pattern);

  Sha256 sha;
  uint64_t written = 0;
  std::string writeError;
  bool cancelled = false;
  if (progress && !progress(0, offer.size)) return Error{"the download was cancelled"};
  const auto sink = [&](const uint8_t* data, size_t size) {
    if (!WriteFully(fd.get(), data, size)) {
      writeError = "cannot write " + pending.path() + ": " + ErrnoText();
      return false;
    }
    sha.Update(data, size);
    written += size;
    return true;
  };
  // Progress is told on every piece and while the network is silent, so that closing the
  // program stops a stalled download too.
  const auto stop = [&] {
    cancelled = cancelled || (progress && !progress(written, offer.size));
    return cancelled;
  };
  Status fetched = env_.transport->Get(address, offer.size, sink, stop);
  if (!writeError.empty()) return Error{writeError};
  if (cancelled) return Error{"the download was cancelled"};
  if (!fetched) return Error{"download failed: " + fetched.error()};
  if (written != offer.size)
    return Error{"the download has " + std::to_string(written) + " bytes, the control file announced " +
                 std::to_string(offer.size)};
  const Sha256Digest digest = sha.Final();
  if (HexText(digest.data(), digest.size()) != offer.sha256Hex)
    return Error{"the download's SHA-256 differs from the signed one"};
  const std::string version = GetFileVersionText(pending.path());
  if (version != offer.versionText)
    return Error{"the downloaded program's version is \"" + version + "\", not the offered " + offer.versionText};

  // The old program's permissions, and executable for its owner in any case.
  if (fchmod(fd.get(), (old.st_mode & 0777) | S_IXUSR) != 0)
    return Error{"cannot make " + pending.path() + " executable: " + ErrnoText()};
  if (fsync(fd.get()) != 0) return Error{"cannot write " + pending.path() + ": " + ErrnoText()};
  if (!fd.close()) return Error{"cannot write " + pending.path() + ": " + ErrnoText()};
  if (rename(pending.path().c_str(), program.path.c_str()) != 0)
    return Error{"cannot replace " + program.path + ": " + ErrnoText()};
  pending.Keep();
  // Make the rename itself durable; the new program is in place whether or not this works.
  UniqueFd folder(open(program.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) fsync(folder.get());
  return Status::Ok();
}

}  // namespace vela::update
