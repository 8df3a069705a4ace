/*
 * Records what the program asks of a window and hands it to the backend's Impl functions, while
 * the Note functions record what the platform reports and run the program's handlers. Setters
 * store the value before they call the backend. Show and Hide call the backend first and then the
 * matching Note function, which does nothing if the backend has already reported the change, so a
 * handler runs once per change.
 */
#include "platform/TopLevelWindow.h"

#include <algorithm>

#include "platform/ErrorHandler.h"
#include "platform/VisualStyles.h"

namespace vela::platform {

// On a work area 1920 wide at left 0, a window 800 wide gets left 560; one 2000 wide would get
// -40, which is raised to 0.
Rect CenteredOn(const Rect& workArea, int outerWidth, int outerHeight) {
  Rect r{workArea.left + (workArea.width - outerWidth) / 2, workArea.top + (workArea.height - outerHeight) / 2,
         outerWidth, outerHeight};
  r.left = std::max(r.left, workArea.left);
  r.top = std::max(r.top, workArea.top);
  return r;
}

// Only fields are set here, since a virtual call from a base constructor would not reach the
// backend's Impl functions.
TopLevelWindow::TopLevelWindow(const std::string& caption, int outerWidth, int outerHeight)
    : caption_(caption), bounds_{0, 0, std::max(outerWidth, 1), std::max(outerHeight, 1)}, style_(kStyleWindows) {}

void TopLevelWindow::SetCaption(const std::string& caption) {
  caption_ = caption;
  SetCaptionImpl(caption_);
}

void TopLevelWindow::SetOuterSize(int width, int height) {
  bounds_.width = std::max(width, 1);
  bounds_.height = std::max(height, 1);
  SetBoundsImpl(bounds_);
}

void TopLevelWindow::SetPosition(int left, int top) {
  bounds_.left = left;
  bounds_.top = top;
  SetBoundsImpl(bounds_);
}

void TopLevelWindow::SetBorder(BorderStyle border) {
  border_ = border;
  SetBorderImpl(border_);
}

void TopLevelWindow::SetState(WindowState state) {
  state_ = state;
  SetStateImpl(state_);
}

void TopLevelWindow::SetTopmost(bool topmost) {
  topmost_ = topmost;
  SetTopmostImpl(topmost_);
}

void TopLevelWindow::SetTitleButtons(bool minimize, bool maximize) {
  minimizeButton_ = minimize;
  maximizeButton_ = maximize;
  SetTitleButtonsImpl(minimize, maximize);
}

bool TopLevelWindow::SetStyle(const std::string& name) {
  if (!IsKnownStyle(name)) return false;
  style_ = name;
  SetStyleImpl(style_);
  return true;
}

void TopLevelWindow::AppendToMenu(MenuItem item) {
  menu_.Items().push_back(std::move(item));
  MenuChangedImpl();
}

void TopLevelWindow::SetSkipTaskbar(bool skip) {
  skipTaskbar_ = skip;
  SetSkipTaskbarImpl(skip);
}

void TopLevelWindow::Show() {
  if (visible_) return;
  // Must run before NoteShown, which sets shownOnce_ and so ends the centring for later shows.
  if (!shownOnce_ && centerOnFirstShow_ && PositionsApply()) {
    // Centring happens once, at the first show, and overrides any stored left and top.
    Rect centred = CenteredOn(WorkAreaFor(bounds_), bounds_.width, bounds_.height);
    bounds_.left = centred.left;
    bounds_.top = centred.top;
    SetBoundsImpl(bounds_);
  }
  ShowImpl();
  NoteShown();
}

void TopLevelWindow::Hide() {
  if (!visible_) return;
  // Cleared directly and not through NoteMinimized, so hiding a minimised window does not run
  // onRestore.
  minimized_ = false;
  HideImpl();
  NoteHidden();
}

void TopLevelWindow::Present() {
  if (!visible_) {
    Show();
  }
  NoteMinimized(false);
  PresentImpl();
}

void TopLevelWindow::Minimize() {
  if (!visible_) return;
  minimized_ = true;
  MinimizeImpl();
}

void TopLevelWindow::RequestClose() { NoteCloseRequest(); }

void TopLevelWindow::NoteShown() {
  if (visible_) return;
  visible_ = true;
  shownOnce_ = true;
  if (events_.onShow) GuardedCall(events_.onShow);
}

void TopLevelWindow::NoteHidden() {
  if (!visible_) return;
  visible_ = false;
  if (events_.onHide) GuardedCall(events_.onHide);
}

bool TopLevelWindow::NoteCloseRequest() {
  bool allowed = true;
  if (events_.onCloseQuery) {
    // False stands until the handler has answered, so a query that fails inside GuardedCall does
    // not count as consent. Without a handler the close is allowed.
    allowed = false;
    GuardedCall([&] { allowed = events_.onCloseQuery(); });
  }
  if (allowed && events_.onClose) GuardedCall(events_.onClose);
  return allowed;
}

void TopLevelWindow::NoteMinimized(bool minimized) {
  // Worked out before minimized_ is overwritten; only a change from true to false counts as a
  // restore.
  const bool restored = minimized_ && !minimized;
  minimized_ = minimized;
  if (restored && events_.onRestore) GuardedCall(events_.onRestore);
}

void TopLevelWindow::NoteMenuAction(int id) { (void)menu_.Activate(id); }

}  // namespace vela::platform
