// The splash window (TForm_Preview_Splash), shown modally once per run while the first page
// loads. It closes at a tick once the page has loaded and EX_SplashDelay seconds have passed,
// or at the first tick after 20 seconds. The 20 seconds are measured on the monotonic clock,
// so a wall clock that is set back while the splash is open does not keep it open. The
// clocks are parameters, so the rule is tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "features/FormFeatures.h"
#include "platform/Dialogs.h"

namespace vela {

// The clock that measures the deadline (monotonic), and the wall clock whose local time
// the program-wide SplashDeadline records.
using SplashClock = std::function<std::chrono::steady_clock::time_point()>;
using SplashWallClock = std::function<std::chrono::system_clock::time_point()>;

// Days since 1899-12-30 of a moment in local time (the form of SplashDeadline).
double LocalDateTimeOf(std::chrono::system_clock::time_point moment);

// The timer rule, apart from any window.
class SplashTimer {
 public:
  static constexpr std::chrono::milliseconds kDeadline{20000};

  SplashTimer(SharedRunValues& run, int delaySeconds, SplashClock clock,
              SplashWallClock wallClock = std::chrono::system_clock::now);
  // At show: clears PageLoaded, sets the deadline to now + 20 s (SplashDeadline to the local
  // time of that moment) and the countdown to the delay.
  void FormShow();
  // One tick of Timer1 (every second); true when the window closes.
  bool Timer1Timer();

 private:
  SharedRunValues& run_;
  int delay_;
  // Wider than the option, so that counting down from the smallest delay cannot overflow.
  int64_t countdown_ = 0;
  SplashClock clock_;
  SplashWallClock wallClock_;
  std::chrono::steady_clock::time_point deadline_{};
};

class SplashWindow : public ISplashFeature {
 public:
  explicit SplashWindow(const FeatureContext& context, SplashClock clock = std::chrono::steady_clock::now)
      : ctx_(context), clock_(std::move(clock)) {}
  // Prepares the window from the options, shows it modally, and returns once it has closed.
  void ShowModal() override;

 private:
  FeatureContext ctx_;
  SplashClock clock_;
};

}  // namespace vela
