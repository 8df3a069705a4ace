// The keys the views hand to the main window: F4, and the developer-tool keys and Esc as
// EX_Disabledebug decides.
#include <gtest/gtest.h>

#include "FormFixture.h"
#include "window/AcceleratorKeys.h"

namespace vela {
namespace {

using platform::KeyEvent;
using platform::KeyEventKind;

constexpr KeyEventKind kDown = KeyEventKind::kKeyDown;
constexpr KeyEventKind kUp = KeyEventKind::kKeyUp;
// Windows reports a key pressed while Alt is down as a system key, so Alt+F4 arrives with this
// kind and not as kKeyDown.
constexpr KeyEventKind kSysDown = KeyEventKind::kSystemKeyDown;
constexpr KeyEventKind kSysUp = KeyEventKind::kSystemKeyUp;

// Checks the decision by itself, without a form. In each row the values up to `fullscreen` are the
// input and the last four are the expected answer.
TEST(AcceleratorKeyTable, DecidesByKeyKindModifiersAndOptions) {
  struct Row {
    const char* what;
    int key;
    KeyEventKind kind;
    bool ctrl, shift, alt;
    bool disableDebug, fullscreen;
    // `handled` keeps the key from the page; the other three ask for an action and are set only in
    // rows for a press. "Esc up in full screen is only kept" shows the difference: with both
    // options on, the release gives handled and nothing else, so one press cannot close twice.
    bool handled, clearCache, close, devTools;
  } rows[] = {
      {"F4 down", kVkF4, kDown, false, false, false, false, false, true, true, false, false},
      {"F4 up", kVkF4, kUp, false, false, false, true, false, true, false, false, false},
      {"Alt+F4 (system down)", kVkF4, kSysDown, false, false, true, false, false, true, true, false, false},
      {"Alt+F4 (system up)", kVkF4, kSysUp, false, false, true, true, true, true, false, false, false},
      {"Ctrl+F4", kVkF4, kDown, true, false, false, false, false, true, true, false, false},
      {"F12, debugging allowed", kVkF12, kDown, false, false, false, false, false, true, false, false, true},
      {"F12 up, debugging allowed", kVkF12, kUp, false, false, false, false, false, false, false, false, false},
      {"Ctrl+Shift+I, debugging allowed", kVkI, kDown, true, true, false, false, false, true, false, false, true},
      {"Esc in full screen, debugging allowed", kVkEscape, kDown, false, false, false, false, true, false, false, false,
       false},
      {"F12 swallowed", kVkF12, kDown, false, false, false, true, false, true, false, false, false},
      {"F12 up swallowed", kVkF12, kUp, false, false, false, true, false, true, false, false, false},
      {"F12 system down swallowed", kVkF12, kSysDown, false, false, true, true, false, true, false, false, false},
      {"Ctrl+Shift+I swallowed", kVkI, kDown, true, true, false, true, false, true, false, false, false},
      {"Ctrl+Shift+I system down swallowed", kVkI, kSysDown, true, true, true, true, false, true, false, false, false},
      {"Ctrl+Shift+I up passes", kVkI, kUp, true, true, false, true, false, false, false, false, false},
      {"Ctrl+I passes", kVkI, kDown, true, false, false, true, false, false, false, false, false},
      {"Shift+I passes", kVkI, kDown, false, true, false, true, false, false, false, false, false},
      {"Ctrl+Shift+J passes", 74, kDown, true, true, false, true, false, false, false, false, false},
      {"Esc in full screen closes", kVkEscape, kDown, false, false, false, true, true, true, false, true, false},
      {"Esc up in full screen is only kept", kVkEscape, kUp, false, false, false, true, true, true, false, false,
       false},
      {"Esc system down in full screen closes", kVkEscape, kSysDown, false, false, true, true, true, true, false, true,
       false},
      {"Esc in a window passes", kVkEscape, kDown, false, false, false, true, false, false, false, false, false},
      {"other key passes", 65, kDown, false, false, false, true, true, false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh set for each row, so that no option carries over from the row before.
    OptionSet options;
    options.EX_Disabledebug = row.disableDebug;
    options.EX_Launch_Fullscreen = row.fullscreen;
    KeyEvent event{.kind = row.kind, .virtualKey = row.key, .ctrl = row.ctrl, .shift = row.shift, .alt = row.alt};
    const KeyDecision d = DecideAcceleratorKey(event, options);
    EXPECT_EQ(d.handled, row.handled);
    EXPECT_EQ(d.clearCache, row.clearCache);
    EXPECT_EQ(d.closeWindow, row.close);
    EXPECT_EQ(d.openDeveloperTools, row.devTools);
  }
}

// The form tests press a key through the fake browser, look at the returned event, and then call
// RunPosted to carry out the work the key handler put off.
class AcceleratorKeyFormTest : public test::FormFixture {};

TEST_F(AcceleratorKeyFormTest, F4OpensTheClearingDialogAndIsHandled) {
  auto form = ShownForm();
  KeyEvent seen = Browser(form->WebView()).UserPressesKey({.kind = kSysDown, .virtualKey = kVkF4, .alt = true});
  EXPECT_TRUE(seen.handled);
  EXPECT_TRUE(platform.dialogs.shown.empty()) << "no dialog inside the engine's key handler";
  // The dialog appears only here. The checks on both sides of this call show that the key handler
  // merely queued it.
  platform.app.RunPosted();
  // An assertion, not an expectation, because the next line reads element 0.
  ASSERT_EQ(platform.dialogs.shown.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<platform::ClearBrowsingDataRequest>(platform.dialogs.shown[0]));
  // Alt+F4 is the usual way to close a window; here it must leave the form open.
  EXPECT_TRUE(form->Window().Visible());
}

TEST_F(AcceleratorKeyFormTest, F12OpensTheDeveloperToolsOfTheViewUnlessDisabled) {
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "EX_Disabledebug" : "debugging allowed");
    options.EX_Disabledebug = disabled;
    // Both passes share one platform log. Without clearing it, the "devtools" entry from the first
    // pass would still be counted in the second, which expects 0.
    platform.log.clear();
    auto form = ShownForm();
    KeyEvent seen = Browser(form->WebView()).UserPressesKey({.kind = kDown, .virtualKey = kVkF12});
    // The key is handled in both passes, so only the log tells them apart. RunPosted is not
    // needed: the tools are opened from within the key handler.
    EXPECT_TRUE(seen.handled);
    EXPECT_EQ(Count("devtools"), disabled ? 0u : 1u);
  }
}

TEST_F(AcceleratorKeyFormTest, EscLeavesFullScreenByClosingTheWindow) {
  // Both options are needed: the table above shows Esc passing to the page when either one is off.
  options.EX_Disabledebug = true;
  options.EX_Launch_Fullscreen = true;
  auto form = ShownForm();
  KeyEvent seen = Browser(form->WebView()).UserPressesKey({.kind = kDown, .virtualKey = kVkEscape});
  EXPECT_TRUE(seen.handled) << "kept from the page, which would hand it back into the exit question";
  EXPECT_FALSE(platform.app.terminated) << "no close inside the engine's key handler";
  platform.app.RunPosted();
  EXPECT_TRUE(platform.app.terminated);
}

// One physical press gives one action: the question comes once, also when the press is
// reported again before the question opens and when the release follows the answer; a
// release whose press went to a menu or dialog gives none.
TEST_F(AcceleratorKeyFormTest, EachPressAsksOnceAndAReleaseNever) {
  options.EX_Disabledebug = true;
  options.EX_Launch_Fullscreen = true;
  // With this on, Esc leads to a question instead of closing at once, so the message boxes shown
  // can be counted.
  options.EX_Confirm_on_Exit = true;
  options.EX_SoftName = "Demo App";
  const KeyEvent escDown{.kind = kDown, .virtualKey = kVkEscape};
  const KeyEvent escUp{.kind = kUp, .virtualKey = kVkEscape};
  const KeyEvent f4Down{.kind = kDown, .virtualKey = kVkF4};
  const KeyEvent f4Up{.kind = kUp, .virtualKey = kVkF4};
  const struct {
    const char* name;
    std::vector<KeyEvent> keys;
    size_t questions, clearingDialogs;
  } rows[] = {
      {"Esc pressed and released", {escDown, escUp}, 1, 0},
      {"Esc press seen twice, then released", {escDown, escDown, escUp}, 1, 0},
      {"Esc release after a dismissed menu", {escUp}, 0, 0},
      {"F4 pressed and released", {f4Down, f4Up}, 0, 1},
      {"F4 press seen twice, then released", {f4Down, f4Down, f4Up}, 0, 1},
      {"F4 release after a dismissed dialog", {f4Up}, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts every row from a clean platform, so the counts begin at zero. The previous form is
    // local to the loop body and is already gone, and the answer has to be set after this reset or
    // it would be lost.
    platform = {};
    platform.boxes.answer = platform::MessageResult::kNo;
    auto form = ShownForm();
    // Posted work is not run between two presses, so in {escDown, escDown, escUp} the second press
    // arrives while the first one's question is still waiting, and must not add another.
    for (const KeyEvent& key : row.keys) {
      (void)Browser(form->WebView()).UserPressesKey(key);
      if (key.kind == kUp) platform.app.RunPosted();  // the question was answered before the release
    }
    // Runs whatever is still queued, so that a surplus question or dialog would show up in the
    // counts.
    platform.app.RunPosted();
    EXPECT_EQ(platform.boxes.shown.size(), row.questions);
    EXPECT_EQ(platform.dialogs.shown.size(), row.clearingDialogs);
    EXPECT_FALSE(platform.app.terminated) << "the answer was No";
    EXPECT_TRUE(form->Window().Visible());

    // A later press asks again.
    platform.boxes.shown.clear();
    // Only the lists are cleared; the form and its key state stay. This shows that the guard
    // against repeated presses has been lifted again.
    platform.dialogs.shown.clear();
    (void)Browser(form->WebView()).UserPressesKey(row.clearingDialogs ? f4Down : escDown);
    platform.app.RunPosted();
    // The sum is used because the key depends on the row: F4 where a clearing dialog was expected,
    // otherwise Esc, which also goes for the row with only an F4 release. Either way exactly one
    // thing must open.
    EXPECT_EQ(platform.boxes.shown.size() + platform.dialogs.shown.size(), 1u);
  }
}

}  // namespace
}  // namespace vela
