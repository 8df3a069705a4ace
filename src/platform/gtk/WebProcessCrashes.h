// What a browser view does when the engine's web process of its page ends unasked: the
// first time it loads the page again; when the process ends again within a short time of
// that reload, the page is taken to end it every time, and the view shows the failure
// instead of reloading in a loop.
#pragma once

#include <chrono>

namespace vela::gtk {

class WebProcessCrashes {
 public:
  using Clock = std::chrono::steady_clock;
  // An end within this time of the reload before counts as the page ending it again.
  static constexpr Clock::duration kAgainWithin = std::chrono::seconds(60);

  // Notes an end at `now`; true when the view is to reload the page.
  bool ReloadAfterEnd(Clock::time_point now) {
    if (reloaded_ && now - lastReload_ < kAgainWithin) {
      reloaded_ = false;  // a later end, after the failure was shown, reloads again
      return false;
    }
    reloaded_ = true;
    lastReload_ = now;
    return true;
  }

 private:
  bool reloaded_ = false;
  Clock::time_point lastReload_;
};

}  // namespace vela::gtk
