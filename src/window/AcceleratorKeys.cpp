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
  // F4 is kept from the page on every event kind, whatever modifiers are held; one physical
  // press opens one clearing dialog, so only the press acts (a release may follow a press
  // that went to a menu or dialog).
  if (event.virtualKey == kVkF4) {
    decision.clearCache = IsKeyDown(event.kind);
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
      // Only the press asks to close: the release of an Esc that dismissed a menu or answered
      // a question must not ask again. The key is kept from the page: the engine hands a
      // press the page leaves unused back to the toolkit later, and by then the exit question
      // holds the keyboard, so the page's Esc would answer it.
      if (options.EX_Launch_Fullscreen) {
        decision.closeWindow = IsKeyDown(event.kind);
        decision.handled = true;
      }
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
  // The clearing dialog and the exit question run their own loops: they open after the key
  // event has been delivered, as the context menu's entries do, so the engine never gets the
  // event back while a question is open.
  if (decision.clearCache) PostClearBrowsingCache(&sender);
  if (decision.openDeveloperTools) sender.ShowDeveloperTools();
  if (decision.closeWindow) PostCloseRequest();
}

}  // namespace vela
