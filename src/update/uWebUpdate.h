// TWebUpdate: the program's update component. It reads the control file of the update
// folder, decides whether a newer version is published, and replaces the program file with
// the verified new version. Every check fails closed: an update that is not signed by the
// author's key, or whose download does not match what was signed, is refused, and the old
// program stays as it was. docs/update.md describes the folder and the checks.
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
  std::shared_ptr<IUpdateTransport> transport;     // how files are fetched
  std::string buildKeyHex;                         // the build setting's public key (may be empty)
  std::function<void(const std::string&)> report;  // one line for the error stream
};

// The running program, libcurl, the build setting's key and standard error.
WebUpdateEnvironment DefaultWebUpdateEnvironment();

class TWebUpdate {
 public:
  explicit TWebUpdate(WebUpdateEnvironment env);
  TWebUpdate(const TWebUpdate&) = delete;
  TWebUpdate& operator=(const TWebUpdate&) = delete;

  // The control file's address (ControlFileAddress of EX_Update_URL).
  void SetURL(const std::string& url);
  std::string URL() const;

  // Fetches the control file; true when it offers a version newer than the running
  // program's, signed by the author's key. A failed fetch or an unreadable control file is
  // false without a word. An offer that cannot be trusted (no key, no or a bad signature)
  // is refused: one line is reported, and from then on this object checks no more.
  // May run on a worker thread.
  bool NewVersionAvailable();

  // After NewVersionAvailable gave true: the what's-new lines (nothing when the control
  // file has none) and the offered version as text a.b.c.d.
  std::optional<std::vector<std::string>> NewWhatsNew() const;
  std::string NewVersionInfo() const;

  // Downloads the offered program into a temporary file in the program's folder, checks
  // its size, SHA-256 and version record against the signed offer, makes it executable,
  // flushes it to disk and renames it over the program file. Then asks OnAppRestart and,
  // when allowed, calls OnRestartProgram with the program's path. On any failure the
  // temporary file is removed, the program file is untouched, one line is reported and no
  // further check is made.
  Status DoUpdate(const UpdateProgress& progress);

  // True once an update was refused or failed: no further check in this process.
  bool IsStopped() const { return stopped_.load(); }

  // Asked after a successful replacement; `Allow` starts true.
  std::function<void(bool& Allow)> OnAppRestart;
  // Starts the new program (the window layer does this once its windows have closed).
  std::function<void(const std::string& programPath)> OnRestartProgram;

 private:
  void Stop(const std::string& line);
  Status Install(const UpdateOffer& offer, const std::string& address, const UpdateProgress& progress);

  WebUpdateEnvironment env_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;  // guards the members below
  std::string url_;
  std::optional<UpdateControl> control_;
  std::optional<UpdateOffer> offer_;
  std::string downloadAddress_;
};

}  // namespace vela::update
