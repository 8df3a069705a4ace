#include "update/uWebUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "build_settings.h"
#include "support/ErrnoText.h"
#include "support/FileIo.h"
#include "support/Folders.h"
#include "support/Helpers.h"
#include "support/ReplacementFile.h"
#include "update/UpdateVerify.h"

namespace vela::update {

// The name of the temporary download beside the program: ".<name>.update-XXXXXX".
constexpr char kDownloadKind[] = "update";
// The second line of the refused-version file.
constexpr char kVerifiedMark[] = "verified";

WebUpdateEnvironment DefaultWebUpdateEnvironment(const std::string& exeFileName) {
  WebUpdateEnvironment env;
  env.programPath = CurrentProgram().path;
  env.exeFileName = exeFileName;
  env.transport = MakeCurlTransport();
  env.buildKeyHex = settings::kUpdatePublicKeyHex;
  env.report = [](const std::string& line) { std::cerr << "Vela_Run: " << line << std::endl; };
  env.refusedVersionFile =
      RefusedVersionFilePath(AppDataFolderPath(AppDataRoot(), CurrentProgram()), CurrentProgram().fileName);
  return env;
}

std::string RefusedVersionFilePath(const std::string& appDataFolder, const std::string& programFileName) {
  return appDataFolder + "/" + programFileName + ".refused-update";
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

void TWebUpdate::Stop(const std::string& version, const std::string& line, bool remember) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_.exchange(true)) return;
    stopReason_ = line;
    stoppedVersion_ = version;
  }
  if (env_.report) env_.report(line);
  if (!remember || env_.refusedVersionFile.empty()) return;
  // In the program's own per-user folder (made when absent, readable by the user only). The
  // second line says that the version came from an offer that passed the signature and
  // program checks: earlier builds also remembered untrusted offers, and such a file (one
  // line only) is not honoured.
  if (!ForceDirectories(FolderOfPath(env_.refusedVersionFile))) return;
  Status kept = ReplaceFileContents(env_.refusedVersionFile, version + "\n" + kVerifiedMark + "\n", 0600);
  if (!kept && env_.report) env_.report("cannot remember the refused update: " + kept.error());
}

std::string TWebUpdate::StopReason() const {
  std::lock_guard lock(mutex_);
  return stopReason_;
}

std::string TWebUpdate::StoppedVersion() const {
  std::lock_guard lock(mutex_);
  return stoppedVersion_;
}

bool TWebUpdate::RefusedBefore(const FileVersion& offered) const {
  if (env_.refusedVersionFile.empty()) return false;
  UniqueFd fd(open(env_.refusedVersionFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  char buffer[96];
  const ssize_t n = read(fd.get(), buffer, sizeof buffer);
  if (n <= 0) return false;
  std::string_view text(buffer, static_cast<size_t>(n));
  const auto trimmed = [](std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    return line;
  };
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return false;
  std::string_view rest = text.substr(end + 1);
  if (trimmed(rest.substr(0, rest.find('\n'))) != kVerifiedMark) return false;
  std::optional<FileVersion> refused = ParseFileVersion(trimmed(text.substr(0, end)));
  // Only a newer publication than the refused one is offered again.
  return refused && !(offered > *refused);
}

bool TWebUpdate::NewVersionAvailable(const IUpdateTransport::StopRequest& stop) {
  if (stopped_.load()) return false;
  const std::string url = URL();
  std::string text;
  // The address the control file came from after redirects: the new program lies beside it.
  std::string finalUrl;
  Status fetched = env_.transport->Get(
      url, kMaxControlFileSize,
      [&text](const uint8_t* data, size_t size) {
        text.append(reinterpret_cast<const char*>(data), size);
        return true;
      },
      stop, &finalUrl);
  if (!fetched) return false;
  if (finalUrl.empty()) finalUrl = url;
  Result<UpdateControl> control = ParseControlFile(text);
  if (!control) return false;
  if (!IsNewerVersion(control->newversion, GetFileVersionText(env_.programPath))) return false;
  if (RefusedBefore(control->newversion)) return false;

  // A newer version is offered: from here on it is trusted only with a valid signature over
  // the whole control file, made for this very program. An offer that fails is not
  // remembered: anyone who can answer the update address could otherwise announce a huge
  // version and so keep every later, genuine update away. The next start asks again.
  const std::string offered = FileVersionText(control->newversion);
  const auto refuse = [&](const std::string& why) {
    Stop(offered, "update to " + offered + " refused: " + why, false);
    return false;
  };
  Result<UpdateOffer> offer = ReadOffer(*control);
  if (!offer) return refuse(offer.error());
  Result<PublicKey> key = UpdatePublicKeyOf(env_.programPath, env_.buildKeyHex);
  if (!key) return refuse(key.error());
  if (!VerifyEd25519(*key, SignedControlText(control->fields), offer->signature))
    return refuse("the signature does not match the program's update key");
  Result<std::string> ownId = ProgramIdOf(env_.programPath);
  if (!ownId) return refuse(ownId.error());
  if (offer->programId != *ownId || control->program != env_.exeFileName)
    return refuse("the update is made for another program (\"" + control->program + "\")");
  std::lock_guard lock(mutex_);
  downloadAddress_ = SiblingAddress(finalUrl, offer->file);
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
  bool cancelled = false;
  Status installed = Install(*offer, address, progress, cancelled);
  if (!installed) {
    // A cancelled download is offered again at the next start; a failed one is not.
    if (cancelled) cancelled_ = true;
    Stop(offer->versionText,
         "update to " + offer->versionText + " failed, the program is unchanged: " + installed.error(), !cancelled);
    return installed;
  }
  bool allow = true;
  if (OnAppRestart) OnAppRestart(allow);
  if (allow && OnRestartProgram) OnRestartProgram(env_.programPath);
  return Status::Ok();
}

Status TWebUpdate::Install(const UpdateOffer& offer, const std::string& address, const UpdateProgress& progress,
                           bool& cancelled) {
  const ProgramLocation program = LocationOf(env_.programPath);
  struct stat old {};
  if (stat(program.path.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
    return Error{"cannot read the program file " + program.path + ": " + ErrnoText()};

  // Beside the program, so that the final rename stays within one file system, with the old
  // program's permissions and executable for its owner in any case. A download that a killed
  // process left behind goes first; one that another running process is writing stays.
  RemoveLeftoverReplacements(program.path, kDownloadKind);
  Result<ReplacementFile> pending =
      ReplacementFile::Create(program.path, (old.st_mode & 0777) | S_IXUSR, kDownloadKind);
  if (!pending) return Error{"cannot create a file in the program's folder " + program.folder + ": " + ErrnoText()};

  Sha256 sha;
  uint64_t written = 0;
  std::string writeError;
  if (progress && !progress(0, offer.size)) {
    cancelled = true;
    return Error{"the download was cancelled"};
  }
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
