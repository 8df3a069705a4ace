#include "update/uWebUpdate.h"

#include <sys/stat.h>

#include <iostream>

#include "build_settings.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/Folders.h"
#include "support/Helpers.h"
#include "support/ReplacementFile.h"
#include "update/UpdateVerify.h"

namespace vela::update {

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

  // Beside the program, so that the final rename stays within one file system, with the old
  // program's permissions and executable for its owner in any case. A download that a killed
  // process left behind goes first; one that another running process is writing stays.
  RemoveLeftoverReplacements(program.path);
  Result<ReplacementFile> pending = ReplacementFile::Create(program.path, (old.st_mode & 0777) | S_IXUSR);
  if (!pending) return Error{"cannot create a file in the program's folder " + program.folder + ": " + ErrnoText()};

  Sha256 sha;
  uint64_t written = 0;
  std::string writeError;
  bool cancelled = false;
  if (progress && !progress(0, offer.size)) return Error{"the download was cancelled"};
  const auto sink = [&](const uint8_t* data, size_t size) {
    if (!WriteFully(pending->fd(), data, size)) {
      writeError = "cannot write " + pending->tempPath() + ": " + ErrnoText();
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
  const std::string version = GetFileVersionText(pending->tempPath());
  if (version != offer.versionText)
    return Error{"the downloaded program's version is \"" + version + "\", not the offered " + offer.versionText};

  // Flushed to the disk before it replaces the program, and the rename made durable too.
  if (!pending->Finish(true)) return Error{"cannot write " + pending->tempPath() + ": " + ErrnoText()};
  if (!pending->Rename()) return Error{"cannot replace " + program.path + ": " + ErrnoText()};
  return Status::Ok();
}

}  // namespace vela::update
