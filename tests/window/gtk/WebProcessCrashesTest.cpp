// When a view reloads a page whose web process ended: once, and not again when the process
// ends again soon after that reload.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/gtk/WebProcessCrashes.h"

namespace vela::gtk {
namespace {

using std::chrono::seconds;

TEST(WebProcessCrashesTest, ReloadsOnceThenNotWhenTheProcessEndsAgainSoon) {
  struct Row {
    std::vector<int> endsAt;  // seconds after a start
    std::vector<bool> reloads;
  };
  const Row rows[] = {
      {{0}, {true}},
      {{0, 5}, {true, false}},
      {{0, 59}, {true, false}},
      // Long after the reload: a new, unrelated end.
      {{0, 60}, {true, true}},
      {{0, 300, 310}, {true, true, false}},
      // After the failure was shown, a later end (of a page navigated to meanwhile) reloads.
      {{0, 5, 6}, {true, false, true}},
  };
  const auto start = WebProcessCrashes::Clock::time_point{} + seconds(1000);
  for (const Row& row : rows) {
    WebProcessCrashes crashes;
    for (size_t i = 0; i < row.endsAt.size(); i++) {
      EXPECT_EQ(crashes.ReloadAfterEnd(start + seconds(row.endsAt[i])), row.reloads[i])
          << "end " << i << " at " << row.endsAt[i] << " s of row starting " << row.endsAt[0];
    }
  }
}

}  // namespace
}  // namespace vela::gtk
