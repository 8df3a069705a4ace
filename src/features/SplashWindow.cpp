/*
 * Shows the splash and decides at each tick whether it closes. ShowModal puts a SplashTimer behind
 * the request's tick callback, and the timer reads PageLoaded from the shared run values, which
 * other code sets. FormShow must run before the first tick, since it sets the deadline and the
 * countdown.
 */
#include "features/SplashWindow.h"

#include <ctime>

#include "features/LocalTimeOffset.h"
#include "support/Helpers.h"

namespace vela {

double LocalDateTimeOf(std::chrono::system_clock::time_point moment) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30
  // At 10:00 UTC on 1970-01-01 with an offset of 7200 seconds, 36000000 + 7200000 ms is half a
  // day, giving 25569.5.
  return kUnixEpochDays +
         (static_cast<double>(ms) + static_cast<double>(UtcOffsetSecondsAt(seconds)) * 1000.0) / 86400000.0;
}

SplashTimer::SplashTimer(SharedRunValues& run, int delaySeconds, SplashClock clock, SplashWallClock wallClock)
    : run_(run), delay_(delaySeconds), clock_(std::move(clock)), wallClock_(std::move(wallClock)) {}

void SplashTimer::FormShow() {
  run_.PageLoaded = false;  // a page loaded before the splash appeared does not count
  deadline_ = clock_() + kDeadline;
  run_.SplashDeadline = LocalDateTimeOf(wallClock_() + kDeadline);
  countdown_ = delay_;
}

bool SplashTimer::Timer1Timer() {
  // The countdown is tested before it is lowered: with a delay of 2 and the page loaded, ticks one
  // and two count down and the third closes.
  if (run_.PageLoaded && countdown_ <= 0) return true;
  countdown_--;
  return clock_() > deadline_;
}

void SplashWindow::ShowModal() {
  const OptionSet& o = ctx_.options;
  auto timer = std::make_shared<SplashTimer>(ctx_.run, o.EX_SplashDelay, clock_);
  platform::SplashRequest request;
  request.caption = o.EX_Splash_Title;
  // An empty or broken picture leaves the splash without one.
  request.image = Base64ToStream(o.EX_Splash_Image);
  request.detail = o.EX_Splash_Detail;
  request.version = "v" + o.EX_Version;
  request.style = o.EX_Title_Theme;
  // The callback shares ownership, so the timer lives as long as the request or a copy of it.
  request.tick = [timer] { return timer->Timer1Timer(); };
  timer->FormShow();
  ctx_.platform.Dialogs().ShowDialog(request, nullptr);
}

}  // namespace vela
