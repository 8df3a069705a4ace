// TWebUpdate: the program's update component. It reads the control file of the update
// folder, decides whether a newer version is published, and replaces the program file with
// the verified new version. Every check fails closed: an update that is not signed by the
// author's key for this very program, or whose download does not match what was signed, is
// refused, and the old program stays as it was. A signed offer whose update failed is
// remembered, so that it is not offered again until a newer one is published; an offer that
// failed the signature or program checks is not (the next start asks again).
// docs/update.md describes the folder and the checks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/Result.h"
#include "update/UpdateControlFile.h"
#include "update/UpdateTransport.h"

namespace vela::update {

// Download progress: bytes so far and in all. Returning false stops the download (the
// program is closing).
using UpdateProgress = std::function<bool(uint64_t done, uint64_t total)>;

struct WebUpdateEnvironment {
  std::string programPath;                         // the running program's file
  std::string exeFileName;                         // its EX_exeFileName: an update must name it
  std::shared_ptr<IUpdateTransport> transport;     // how files are fetched
  std::string buildKeyHex;                         // the build setting's public key (may be empty)
  std::function<void(const std::string&)> report;  // one line for the error stream
  // The file that remembers the last signed version whose update failed (empty: none is kept).
  std::string refusedVersionFile;
};

// The running program with its EX_exeFileName, libcurl, the build setting's key, standard
// error, and the refused version kept in the program's own per-user data folder.
WebUpdateEnvironment DefaultWebUpdateEnvironment(const std::string& exeFileName);

// The file in the data folder `appDataFolder` that remembers the refused version of the
// program file `programFileName`.
std::string RefusedVersionFilePath(const std::string& appDataFolder, const std::string& programFileName);

class TWebUpdate {
 public:
  explicit TWebUpdate(WebUpdateEnvironment env);
  TWebUpdate(const TWebUpdate&) = delete;
  TWebUpdate& operator=(const TWebUpdate&) = delete;

  // The control file's address (ControlFileAddress of EX_Update_URL).
  void SetURL(const std::string& url);
  std::string URL() const;

  // Fetches the control file; true when it offers a version newer than the running
  // program's (and than the one last refused), signed by the author's key for this program.
  // A failed fetch or an unreadable control file is false without a word. An offer that
  // cannot be trusted (no key, no or a bad signature, another program's) is refused: one
  // line is reported, StopReason tells why, and from then on this object checks no more; the
  // version is not remembered, so the next process asks again. `stop` ends the fetch early (the program closes).
  // May run on a worker thread.
  bool NewVersionAvailable(const IUpdateTransport::StopRequest& stop = {});

  // After NewVersionAvailable gave true: the what's-new lines (nothing when the control
  // file has none) and the offered version as text a.b.c.d.
  std::optional<std::vector<std::string>> NewWhatsNew() const;
  std::string NewVersionInfo() const;

  // Downloads the offered program into a temporary file in the program's folder, checks
  // its size, SHA-256 and version record against the signed offer, makes it executable,
  // flushes it to disk and renames it over the program file. Then asks OnAppRestart and,
  // when allowed, calls OnRestartProgram with the program's path. On any failure the
  // temporary file is removed, the program file is untouched, one line is reported and no
  // further check is made; a failure other than a cancel (`progress` said false) also
  // remembers the version as refused.
  Status DoUpdate(const UpdateProgress& progress);

  // True once an update was refused, failed or was cancelled: no further check in this
  // process.
  bool IsStopped() const { return stopped_.load(); }
  // Why: the reported line; empty while not stopped.
  std::string StopReason() const;
  // True when the stop came from a cancelled download.
  bool WasCancelled() const { return cancelled_.load(); }
  // The offered version that was stopped (a.b.c.d), when one was.
  std::string StoppedVersion() const;

  // Asked after a successful replacement; `Allow` starts true.
  std::function<void(bool& Allow)> OnAppRestart;
  // Starts the new program (the window layer does this once its windows have closed).
  std::function<void(const std::string& programPath)> OnRestartProgram;

 private:
  // Stops further checks with `line`; `remember` keeps `version` as refused.
  void Stop(const std::string& version, const std::string& line, bool remember);
  bool RefusedBefore(const FileVersion& offered) const;
  Status Install(const UpdateOffer& offer, const std::string& address, const UpdateProgress& progress, bool& cancelled);

  WebUpdateEnvironment env_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> cancelled_{false};
  std::string stopReason_;      // guarded by mutex_
  std::string stoppedVersion_;  // guarded by mutex_
  mutable std::mutex mutex_;    // guards the members below
  std::string url_;
  std::optional<UpdateControl> control_;
  std::optional<UpdateOffer> offer_;
  std::string downloadAddress_;
};

}  // namespace vela::update
