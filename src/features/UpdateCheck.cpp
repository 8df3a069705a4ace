#include "features/UpdateCheck.h"

#include <exception>

#include "support/Helpers.h"

namespace vela {
namespace {

std::string Replace(std::string text, const std::string& key, const std::string& value) {
  const size_t at = text.find(key);
  return at == std::string::npos ? text : text.replace(at, key.size(), value);
}

}  // namespace

int RestartUpdatedProgram(platform::IProcessLauncher& launcher, const std::string& programPath, int languageId,
                          const std::function<void(const std::string&)>& tell) {
  if (launcher.Spawn({programPath})) return 0;
  TDataModule_Image images;
  images.SetActiveLanguage(languageId);
  if (tell) tell(Replace(images.Caption(CaptionId::kUpdateRestartFailed), "{program}", programPath));
  return 1;
}

UpdateCheck::UpdateCheck(const FeatureContext& context, std::shared_ptr<update::TWebUpdate> updater)
    : ctx_(context), updater_(std::move(updater)), state_(std::make_shared<State>()) {
  if (!updater_)
    updater_ = std::make_shared<update::TWebUpdate>(update::DefaultWebUpdateEnvironment(ctx_.options.EX_exeFileName));
  // Both run on the worker that downloads: they touch only the shared state.
  updater_->OnAppRestart = [](bool& Allow) { Allow = true; };  // WebUpdate1AppRestart: always allowed
  updater_->OnRestartProgram = [state = state_](const std::string&) { state->restart = true; };
  std::lock_guard lock(state_->mutex);
  state_->owner = this;
}

UpdateCheck::~UpdateCheck() {
  std::unique_lock lock(state_->mutex);
  // From here on no worker posts (they look under the same lock), and a check or download
  // stops at its next progress call (at least once a second, also while the network is
  // silent) and removes its file. No worker is left inside the transfer while the program
  // ends.
  state_->owner = nullptr;
  state_->closing = true;
  state_->idle.wait(lock, [this] { return state_->running == 0; });
}

bool UpdateCheck::CheckInFlight() const { return checking_; }

void UpdateCheck::PostUnlessGone(State& state, platform::IApplication& app, std::function<void()> task) {
  std::lock_guard lock(state.mutex);
  if (state.owner) app.Post(std::move(task));
}

void UpdateCheck::RunWorker(std::function<void()> body) {
  ctx_.platform.Application().RunInBackground([state = state_, body = std::move(body)] {
    {
      std::lock_guard lock(state->mutex);
      if (!state->owner) return;  // the feature went before this worker started: nothing to do
      state->running++;
    }
    // Ended also when the body throws, or closing the program would wait for it forever.
    struct Ended {
      State& state;
      ~Ended() {
        std::lock_guard lock(state.mutex);
        state.running--;
        state.idle.notify_all();
      }
    } ended{*state};
    try {
      body();
    } catch (...) {  // the bodies report their own failures; nothing may escape into the pool
    }
  });
}

void UpdateCheck::CheckNewVersion() {
  if (checking_ || updating_ || updater_->IsStopped()) return;
  checking_ = true;
  updater_->SetURL(update::ControlFileAddress(ctx_.options.EX_Update_URL));
  platform::IApplication& app = ctx_.platform.Application();
  RunWorker([state = state_, updater = updater_, &app] {
    bool newer = false;
    try {
      newer = updater->NewVersionAvailable([&state] { return state->closing.load(); });
    } catch (...) {  // taken as a failed check: quiet, the next show asks again
    }
    const bool refused = !newer && updater->IsStopped();
    // The only way back: one task posted to the user-interface thread, not waited for, and
    // none once the feature is gone.
    PostUnlessGone(*state, app, [state, newer, refused] {
      UpdateCheck* self = state->owner;
      if (!self) return;
      self->checking_ = false;
      if (newer) self->NewVersionFound();
      if (refused) self->ShowStopped(CaptionId::kUpdateRefusedText);
    });
  });
}

void UpdateCheck::NewVersionFound() {
  platform::IApplication& app = ctx_.platform.Application();
  platform::IMessageBoxes& boxes = ctx_.platform.MessageBoxes();
  const auto warnAndEnd = [&](const char* text) {
    boxes.ShowMessage({.text = text, .caption = kUpdateWarningCaption, .icon = platform::MessageIcon::kWarning});
    app.Terminate();
  };
  if (IsFileReadOnly(ctx_.program.path)) return warnAndEnd(kUpdateFileReadOnlyText);
  if (IsProgramFolderReadOnly(ctx_.program.folder)) return warnAndEnd(kUpdateFolderReadOnlyText);
  updating_ = true;

  std::string text;
  if (std::optional<std::vector<std::string>> lines = updater_->NewWhatsNew()) {
    for (size_t i = 0; i < lines->size(); ++i) text += (i ? "\n" : "") + (*lines)[i];
  } else {
    text = ctx_.images.Caption(CaptionId::kWhatsNewNoText);
  }
  const TDataModule_Image& c = ctx_.images;
  platform::WhatsNewRequest whatsNew{
      .caption = c.Caption(CaptionId::kWhatsNewCaption),
      .rows = {{c.Caption(CaptionId::kWhatsNewCurrent), GetFileVersionText(ctx_.program.path)},
               {c.Caption(CaptionId::kWhatsNewLatest), updater_->NewVersionInfo()}},
      .textCaption = c.Caption(CaptionId::kWhatsNewContent),
      .text = text,
      .note = c.Caption(CaptionId::kWhatsNewNote),
      .closeButton = c.Caption(CaptionId::kWhatsNewStart)};
  // Closing the window by any means leads to the update: there is no cancel.
  ctx_.platform.Dialogs().ShowDialog(whatsNew, &ctx_.form.Window());
  if (app.Terminated()) {  // the program was closed meanwhile (its tray menu): no update
    updating_ = false;
    return;
  }
  StartDownload();
}

void UpdateCheck::StartDownload() {
  state_->done = 0;
  state_->total = 0;
  state_->finished = false;
  state_->restart = false;
  state_->cancelled = false;
  platform::IApplication& app = ctx_.platform.Application();
  RunWorker([state = state_, updater = updater_, &app] {
    Status s = Status::Ok();
    try {
      s = updater->DoUpdate([&state](uint64_t done, uint64_t total) {
        state->done = done;
        state->total = total;
        return !state->closing.load() && !state->cancelled.load();
      });
    } catch (const std::exception& e) {
      s = Error{std::string("the update stopped: ") + e.what()};
    }
    state->finished = true;
    PostUnlessGone(*state, app, [state, ok = s.ok(), problem = s ? std::string() : s.error()] {
      if (UpdateCheck* self = state->owner) self->DownloadEnded(ok, problem);
    });
  });
  ctx_.platform.Dialogs().ShowDialog(
      platform::DownloadProgressRequest{.caption = ctx_.images.Caption(CaptionId::kDownloadCaption),
                                        .poll = [this] { return ProgressNow(); },
                                        .cancelButton = ctx_.images.Caption(CaptionId::kDownloadCancel),
                                        .cancel = [state = state_] { state->cancelled = true; }},
      &ctx_.form.Window());
}

platform::DownloadProgressRequest::State UpdateCheck::ProgressNow() const {
  // Closing the program (its tray menu) is the one way to cancel: the download stops, removes
  // its file and the window closes.
  if (ctx_.platform.Application().Terminated()) state_->closing = true;
  const uint64_t done = state_->done;
  const uint64_t total = state_->total;
  const int percent = total ? static_cast<int>(done * 100 / total) : 0;
  std::string text = ctx_.images.Caption(CaptionId::kDownloadBytes);
  text = Replace(Replace(Replace(text, "{done}", std::to_string(done)), "{total}", std::to_string(total)), "{percent}",
                 std::to_string(percent));
  return {.text = text,
          .fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 0.0,
          .finished = state_->finished.load()};
}

void UpdateCheck::ShowStopped(CaptionId text) {
  std::string reason = updater_->StopReason();
  const std::string version = updater_->StoppedVersion();
  // The reported line starts "update to a.b.c.d refused: " or "... failed, ...: "; the box
  // gives the version on its own and the reason after it.
  if (const size_t colon = reason.find(": "); colon != std::string::npos) reason = reason.substr(colon + 2);
  const TDataModule_Image& c = ctx_.images;
  ctx_.platform.MessageBoxes().ShowMessage(
      {.text = Replace(Replace(c.Caption(text), "{version}", version), "{reason}", reason),
       .caption = c.Caption(CaptionId::kUpdateProblemCaption),
       .icon = platform::MessageIcon::kWarning});
}

void UpdateCheck::DownloadEnded(bool ok, const std::string& problem) {
  updating_ = false;
  if (!ok) {
    // A cancel is the user's own; anything else is told, and the program runs on.
    if (updater_->WasCancelled() || ctx_.platform.Application().Terminated()) return;
    if (updater_->IsStopped()) return ShowStopped(CaptionId::kUpdateFailedText);
    const TDataModule_Image& c = ctx_.images;
    ctx_.platform.MessageBoxes().ShowMessage(
        {.text = Replace(Replace(c.Caption(CaptionId::kUpdateFailedText), "{version}", updater_->NewVersionInfo()),
                         "{reason}", problem),
         .caption = c.Caption(CaptionId::kUpdateProblemCaption),
         .icon = platform::MessageIcon::kWarning});
    return;
  }
  if (!state_->restart) return;  // the restart was declined: the program runs on
  // The new file is in place: end in order, and start it once the windows have closed.
  if (ctx_.scheduleRestart) ctx_.scheduleRestart();
  ctx_.platform.Application().Terminate();
}

}  // namespace vela
