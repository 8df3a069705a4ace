// The rules of the Win32 desktop pieces that need no window: window styles of the window
// settings, message box styles and answers, display scale values.
#include <gtest/gtest.h>
#include <shellscalingapi.h>
#include <windows.h>

#include "features/AboutWindow.h"
#include "platform/win32/Win32BrowserView.h"
#include "platform/win32/Win32HotKeys.h"
#include "platform/win32/Win32MessageBoxes.h"
#include "platform/win32/Win32PowerActions.h"
#include "platform/win32/Win32TopLevelWindow.h"

namespace vela::platform::win32 {
namespace {

// Each row gives the four flags in the order minimise, maximise, topmost, skip taskbar, then the
// exact style bits. Without a border the caption goes and both button flags have no effect.
// Leaving the taskbar swaps WS_EX_APPWINDOW for WS_EX_TOOLWINDOW instead of adding to it.
TEST(Win32WindowStyles, BorderButtonsStackingAndTaskbar) {
  constexpr DWORD kFrame = WS_CAPTION | WS_SYSMENU;
  const struct {
    const char* name;
    BorderStyle border;
    bool minimize, maximize, topmost, skipTaskbar;
    DWORD style, exStyle;
  } rows[] = {
      {"sizeable", BorderStyle::kSizeable, true, true, false, false,
       kFrame | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_EX_APPWINDOW},
      {"single, no buttons", BorderStyle::kSingle, false, false, false, false, kFrame, WS_EX_APPWINDOW},
      {"single, minimise only", BorderStyle::kSingle, true, false, false, false, kFrame | WS_MINIMIZEBOX,
       WS_EX_APPWINDOW},
      {"none ignores buttons", BorderStyle::kNone, true, true, false, false, WS_POPUP | WS_SYSMENU, WS_EX_APPWINDOW},
      {"keep on top", BorderStyle::kSizeable, false, true, true, false, kFrame | WS_THICKFRAME | WS_MAXIMIZEBOX,
       WS_EX_TOPMOST | WS_EX_APPWINDOW},
      {"off the taskbar", BorderStyle::kSizeable, true, true, false, true,
       kFrame | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, WS_EX_TOOLWINDOW},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The styles are compared whole, so a bit too many fails a row just as a missing one does.
    const WindowStyles s = StylesOf(row.border, row.minimize, row.maximize, row.topmost, row.skipTaskbar);
    EXPECT_EQ(s.style, row.style);
    EXPECT_EQ(s.exStyle, row.exStyle);
  }
}

// MB_OK and MB_DEFBUTTON1 are both zero in the Windows headers, so rows that spell them out and
// rows that leave them out expect the same kind of value. Only the question that defaults to No
// needs a bit of its own, MB_DEFBUTTON2, since No is the second button.
TEST(Win32MessageBoxStyles, IconsButtonsAndDefaultButton) {
  const struct {
    const char* name;
    MessageIcon icon;
    MessageButtons buttons;
    MessageResult defaultButton;
    UINT style;
  } rows[] = {
      {"information", MessageIcon::kInformation, MessageButtons::kOk, MessageResult::kOk,
       MB_ICONINFORMATION | MB_OK | MB_DEFBUTTON1},
      {"warning", MessageIcon::kWarning, MessageButtons::kOk, MessageResult::kOk, MB_ICONWARNING | MB_OK},
      {"error", MessageIcon::kError, MessageButtons::kOk, MessageResult::kOk, MB_ICONERROR | MB_OK},
      {"no icon", MessageIcon::kNone, MessageButtons::kOk, MessageResult::kOk, MB_OK},
      {"question, No default", MessageIcon::kQuestion, MessageButtons::kYesNo, MessageResult::kNo,
       MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2},
      {"question, Yes default", MessageIcon::kQuestion, MessageButtons::kYesNo, MessageResult::kYes,
       MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MessageBoxRequest request;
    request.icon = row.icon;
    request.buttons = row.buttons;
    request.defaultButton = row.defaultButton;
    // MB_SETFOREGROUND is masked out, so the rows hold whether or not the style asks for the
    // foreground.
    EXPECT_EQ(MessageBoxStyleOf(request) & ~static_cast<UINT>(MB_SETFOREGROUND), row.style);
  }
}

// Closing a box without a choice must still give an answer the box could have had: No for a Yes/No
// box, OK for a box with one button. The zero that MessageBoxW returns on failure counts as No
// too, so a question that was never shown is never taken as agreed.
TEST(Win32MessageBoxStyles, AnswersAndClosingWithoutAChoice) {
  MessageBoxRequest yesNo;
  yesNo.buttons = MessageButtons::kYesNo;
  MessageBoxRequest ok;
  EXPECT_EQ(MessageResultOf(IDYES, yesNo), MessageResult::kYes);
  EXPECT_EQ(MessageResultOf(IDNO, yesNo), MessageResult::kNo);
  EXPECT_EQ(MessageResultOf(IDCANCEL, yesNo), MessageResult::kNo);
  EXPECT_EQ(MessageResultOf(0, yesNo), MessageResult::kNo) << "MessageBoxW failed";
  EXPECT_EQ(MessageResultOf(IDOK, ok), MessageResult::kOk);
  EXPECT_EQ(MessageResultOf(IDCANCEL, ok), MessageResult::kOk);
}

TEST(Win32Scale, PercentOfTheMonitorsScaleFactor) {
  EXPECT_EQ(ScalePercentOf(SCALE_100_PERCENT), 100);
  EXPECT_EQ(ScalePercentOf(SCALE_125_PERCENT), 125);
  EXPECT_EQ(ScalePercentOf(SCALE_200_PERCENT), 200);
  // An unknown scale factor falls back to 100 percent, so callers get a usable number.
  EXPECT_EQ(ScalePercentOf(DEVICE_SCALE_FACTOR_INVALID), 100);
}

// The message is compared word for word, so a change to its text has to be made here as well.
// After the failed start the view must still report itself as inactive.
TEST(Win32BrowserViewTest, StartingTheEngineFailsWithTheRuntimeMessage) {
  Win32BrowserView view(BrowserConfig{});
  const Status started = view.Activate();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "WebView2 Runtime 111.0.1661.44 or higher is required");
  EXPECT_FALSE(view.Active());
}

// A stored value holds the virtual key in its low byte and the modifiers in bits above it. The
// rows are checked in both directions, so each must survive the round trip unchanged.
TEST(Win32HotKeyValues, ModifierBitsAndFlagsBothWays) {
  const struct {
    uint32_t value;
    UINT modifiers;
    UINT virtualKey;
  } rows[] = {
      {0x70, 0, 0x70},                          // F1 alone
      {kHotKeyAlt | 0x41, MOD_ALT, 0x41},       // Alt+A
      {kHotKeyCtrl | 0x58, MOD_CONTROL, 0x58},  // Ctrl+X
      {kHotKeyShift | kHotKeyCtrl | 0x58, MOD_SHIFT | MOD_CONTROL, 0x58},
      {kHotKeyCtrl | kHotKeyAlt | 0x58, MOD_CONTROL | MOD_ALT, 0x58},  // 49240
      {kHotKeyWin | 0x44, MOD_WIN, 0x44},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(ModifiersOf(row.value), row.modifiers);
    EXPECT_EQ(HotKeyOf(row.modifiers, row.virtualKey), row.value);
  }
  // 49240 is 0xC058: the two modifier bits add up to 0xC000 (49152) and the key X is 0x58 (88).
  EXPECT_EQ(kHotKeyCtrl | kHotKeyAlt | 0x58u, 49240u);
  // 0x141 loses its high bit and becomes 0x41, and MOD_NOREPEAT has no place in the stored value,
  // so it is dropped.
  EXPECT_EQ(HotKeyOf(MOD_ALT | MOD_NOREPEAT, 0x141), kHotKeyAlt | 0x41)
      << "only the key's low byte and the four modifiers";
}

// The force bit is 4: powering off is 8 + 4, logging off is 0 + 4 and rebooting is 2 + 4.
TEST(Win32PowerFlags, EveryActionIsForced) {
  EXPECT_EQ(kPowerOffFlags, 0xCu);
  EXPECT_EQ(kLogOffFlags, 0x4u);
  EXPECT_EQ(kRebootFlags, 0x6u);
}

TEST(Win32AboutWindow, TheVersionRowNamesThisPlatform) { EXPECT_STREQ(kAboutPlatformSuffix, " ( win64 )"); }

}  // namespace
}  // namespace vela::platform::win32
