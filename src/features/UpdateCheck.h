// The new-version check against EX_Update_URL and the hand-over to the update: started at
// every show of the main window, it asks the update folder on the shared worker pool
// whether a newer signed version is published. The answer comes back to the user-interface
// thread as one posted task (the part of window message 1030); there the program refuses
// to update a file or folder it cannot write, shows what is new, downloads the new version
// with a progress window and, once it has replaced the program file, ends so that the new
// file starts. Closing the download window cancels the update; a refused or failed update
// is told to the user in the program's language.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "features/FormFeatures.h"
#include "platform/ProcessLauncher.h"
#include "update/uWebUpdate.h"

namespace vela {

// The two warnings before an update that could never be written; Chinese only.
inline constexpr char kUpdateWarningCaption[] = "警告";
inline constexpr char kUpdateFileReadOnlyText[] =
    "程序发现新版本需要进行升级！\r\n\r\n但目前程序是只读属性，无法写入，将会导致循环升级，请将程序只读属性关闭！";
inline constexpr char kUpdateFolderReadOnlyText[] =
    "程序发现新版本需要进行升级！\r\n\r\n但目前程序所在目录不允许写入，将会导致循环升级，请将程序允许写入权限打开！";

// Starts the updated program at `programPath` once the old one's windows have closed. When
// it cannot be started, `tell` gets a text for the user in the language EX_Language_ID
// names (the new program is in place; the user can start it), and the exit code is 1;
// else 0.
int RestartUpdatedProgram(platform::IProcessLauncher& launcher, const std::string& programPath, int languageId,
                          const std::function<void(const std::string&)>& tell);

class UpdateCheck : public IUpdateCheckFeature {
 public:
  // `updater` null: the program's own (libcurl, the running program, the build's key).
  explicit UpdateCheck(const FeatureContext& context, std::shared_ptr<update::TWebUpdate> updater = nullptr);
  // Stops a check or download under way (the transfer ends at its next progress call, about
  // once a second) and waits for its worker to end.
  ~UpdateCheck() override;

  // Starts one check on the worker pool and returns at once. Starts none while a check or
  // an update is under way, or after an update was refused in this process.
  void CheckNewVersion() override;

  // The handler of the posted answer (message 1030's role), on the user-interface thread.
  void NewVersionFound();

  bool CheckInFlight() const;

 private:
  // Shared with the worker tasks, which may outlive this object by a moment.
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;  // checks and downloads under way (started, not yet ended)
    // Null once the feature is gone. Set on the UI thread under `mutex`; workers read it only
    // under `mutex`, right before they post, so that nothing is posted after the feature went.
    UpdateCheck* owner = nullptr;
    std::atomic<bool> closing{false};
    std::atomic<bool> cancelled{false};  // the user closed the download window
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> restart{false};  // the update asked for the new program to start
  };

  // Runs a check or a download on the worker pool; the destructor waits for it to end. A
  // body that throws still counts as ended.
  void RunWorker(std::function<void()> body);
  // Posts `task` to the user-interface thread unless the feature is gone; atomic with the
  // destructor, so that a late worker never touches the platform.
  static void PostUnlessGone(State& state, platform::IApplication& app, std::function<void()> task);
  void StartDownload();
  void DownloadEnded(bool ok, const std::string& problem);
  // Tells the user that the offered version was refused or failed.
  void ShowStopped(CaptionId text);
  platform::DownloadProgressRequest::State ProgressNow() const;

  FeatureContext ctx_;
  std::shared_ptr<update::TWebUpdate> updater_;
  std::shared_ptr<State> state_;
  bool checking_ = false;  // a check is in flight
  bool updating_ = false;  // an answer is being handled or a download runs
};

}  // namespace vela
