// The keys every browser view hands to the main window before the page sees them: F4 clears
// the cache; with EX_Disabledebug the developer-tool keys are swallowed and Esc leaves full
// screen by closing the window; without it F12 and Ctrl+Shift+I open the developer tools
// (the engine binds neither). F4 and Esc act on the press only, once per press.
#pragma once

#include "platform/BrowserEvents.h"
#include "startup/uOptions_Param.h"

namespace vela {

// Windows virtual-key codes of the keys looked at.
inline constexpr int kVkEscape = 27;
inline constexpr int kVkI = 73;
inline constexpr int kVkF4 = 115;
inline constexpr int kVkF12 = 123;

struct KeyDecision {
  bool clearCache = false;
  bool closeWindow = false;
  bool openDeveloperTools = false;
  bool handled = false;
};

KeyDecision DecideAcceleratorKey(const platform::KeyEvent& event, const OptionSet& options);

}  // namespace vela
