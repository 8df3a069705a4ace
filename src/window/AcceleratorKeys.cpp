#include "window/AcceleratorKeys.h"

#include "window/uVela_Run_From.h"

namespace vela {

namespace {

bool IsKeyDown(platform::KeyEventKind kind) {
  return kind == platform::KeyEventKind::kKeyDown || kind == platform::KeyEventKind::kSystemKeyDown;
}

}  // namespace

KeyDecision DecideAcceleratorKey(const platform::KeyEvent& event, const OptionSet& options) {
  KeyDecision decision;
  // F4 on every event kind, whatever modifiers are held.
  if (event.virtualKey == kVkF4) {
    decision.clearCache = true;
    decision.handled = true;
  }
  const bool inspectorKeys = event.virtualKey == kVkF12 || (event.virtualKey == kVkI && event.ctrl && event.shift);
  if (!options.EX_Disabledebug) {
    // The engine has no key of its own for its developer tools; open them as users expect.
    if (inspectorKeys && IsKeyDown(event.kind) && !event.alt) {
      decision.openDeveloperTools = true;
      decision.handled = true;
    }
    return decision;
  }
  switch (event.virtualKey) {
    case kVkEscape:
      if (options.EX_Launch_Fullscreen) decision.closeWindow = true;  // the key still reaches the page
      break;
    case kVkI:
      if (IsKeyDown(event.kind) && event.ctrl && event.shift) decision.handled = true;
      break;
    case kVkF12:
      decision.handled = true;
      break;
    default:
      break;
  }
  return decision;
}

void TVela_Run_Form::WebViewAcceleratorKeyPressed(platform::BrowserView& sender, platform::KeyEvent& event) {
  const KeyDecision decision = DecideAcceleratorKey(event, ctx_.options);
  if (decision.handled) event.handled = true;
  // The clearing dialog runs its own loop: it opens after the key event has been handled, as
  // the context menu's entry does (every view of the program shares the profile it clears).
  if (decision.clearCache) ctx_.platform.Application().Post([this] { ClearBrowsingCache(); });
  if (decision.openDeveloperTools) sender.ShowDeveloperTools();
  if (decision.closeWindow) window_->RequestClose();
}

}  // namespace vela
