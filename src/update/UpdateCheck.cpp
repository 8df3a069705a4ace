#include "update/UpdateCheck.h"

#include <chrono>

#include "support/Helpers.h"

namespace vela {
namespace {

// How long closing the program waits for a download to stop and remove its file (a stalled
// transfer notices within about a second). A worker still running afterwards posts nothing.
constexpr std::chrono::seconds kWorkerStopWait{5};

std::string Replace(std::string text, const std::string& key, const std::string& value) {
  const size_t at = text.find(key);
  return at == std::string::npos ? text : text.replace(at, key.size(), value);
}

}  // namespace

UpdateCheck::UpdateCheck(const FeatureContext& context, std::shared_ptr<update::TWebUpdate> updater)
    : ctx_(context), updater_(std::move(updater)), state_(std::make_shared<State>()) {
  if (!updater_) updater_ = std::make_shared<update::TWebUpdate>(update::DefaultWebUpdateEnvironment());
  // Both run on the worker that downloads: they touch only the shared state.
  updater_->OnAppRestart = [](bool& Allow) { Allow = true; };  // WebUpdate1AppRestart: always allowed
  updater_->OnRestartProgram = [state = state_](const std::string&) { state->restart = true; };
  std::lock_guard lock(state_->mutex);
  state_->owner = this;
}

UpdateCheck::~UpdateCheck() {
  std::unique_lock lock(state_->mutex);
  // From here on no worker posts (they look under the same lock), and a download stops at its
  // next piece and removes its file.
  state_->owner = nullptr;
  state_->closing = true;
  state_->idle.wait_for(lock, kWorkerStopWait, [this] { return state_->running == 0; });
}

bool UpdateCheck::CheckInFlight() const { return checking_; }

void UpdateCheck::PostUnlessGone(State& state, platform::IApplication& app, std::function<void()> task) {
  std::lock_guard lock(state.mutex);
  if (state.owner) app.Post(std::move(task));
}

void UpdateCheck::RunWorker(std::function<void()> body) {
  {
    std::lock_guard lock(state_->mutex);
    state_->running++;
  }
  ctx_.platform.Application().RunInBackground([state = state_, body = std::move(body)] {
    body();
    std::lock_guard lock(state->mutex);
    state->running--;
    state->idle.notify_all();
  });
}

void UpdateCheck::CheckNewVersion() {
  if (checking_ || updating_ || updater_->IsStopped()) return;
  checking_ = true;
  updater_->SetURL(update::ControlFileAddress(ctx_.options.EX_Update_URL));
  platform::IApplication& app = ctx_.platform.Application();
  RunWorker([state = state_, updater = updater_, &app] {
    const bool newer = updater->NewVersionAvailable();
    // The only way back: one task posted to the user-interface thread, not waited for, and
    // none once the feature is gone.
    PostUnlessGone(*state, app, [state, newer] {
      UpdateCheck* self = state->owner;
      if (!self) return;
      self->checking_ = false;
      if (newer) self->NewVersionFound();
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
  platform::IApplication& app = ctx_.platform.Application();
  RunWorker([state = state_, updater = updater_, &app] {
    Status s = updater->DoUpdate([&state](uint64_t done, uint64_t total) {
      state->done = done;
      state->total = total;
      return !state->closing.load();  // cancelled only by closing the program
    });
    state->finished = true;
    PostUnlessGone(*state, app, [state, ok = s.ok()] {
      if (UpdateCheck* self = state->owner) self->DownloadEnded(ok);
    });
  });
  ctx_.platform.Dialogs().ShowDialog(
      platform::DownloadProgressRequest{.caption = ctx_.images.Caption(CaptionId::kDownloadCaption),
                                        .poll = [this] { return ProgressNow(); }},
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

void UpdateCheck::DownloadEnded(bool ok) {
  updating_ = false;
  if (!ok || !state_->restart) return;  // the component said why on the error stream; the program runs on
  // The new file is in place: end in order, and start it once the windows have closed.
  if (ctx_.scheduleRestart) ctx_.scheduleRestart();
  ctx_.platform.Application().Terminate();
}

}  // namespace vela
