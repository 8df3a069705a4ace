/*
 * Keeps the captions, the host pointers and the active index in step with the tabs a backend
 * draws. Calls from the program update this state and go on to the backend's Impl functions; the
 * backend reports user input through the Note functions, which run the handlers inside
 * GuardedCall.
 */
#include "platform/TabStrip.h"

#include "platform/ErrorHandler.h"

namespace vela::platform {

int TabStrip::AddTab() {
  ViewHost& host = AddTabImpl();
  captions_.emplace_back();
  hosts_.push_back(&host);
  return Count() - 1;
}

void TabStrip::RemoveTab(int index) {
  if (index < 0 || index >= Count()) return;
  RemoveTabImpl(index);
  captions_.erase(captions_.begin() + index);
  hosts_.erase(hosts_.begin() + index);
  // The tab after a removed active one takes its place (the one before when it was last).
  if (Count() == 0) {
    active_ = -1;
  } else {
    // With three tabs and tab 2 active, removing tab 0 or tab 2 gives 1. Removing tab 1 while it
    // is active keeps 1, now the former tab 2.
    if (active_ > index || active_ >= Count()) active_--;
    SetActiveImpl(active_);
  }
}

ViewHost& TabStrip::Host(int index) { return *hosts_.at(index); }

void TabStrip::SetActiveIndex(int index) {
  if (index < 0 || index >= Count() || index == active_) return;
  active_ = index;
  SetActiveImpl(index);
}

void TabStrip::SetCaption(int index, const std::string& caption) {
  if (index < 0 || index >= Count()) return;
  captions_[index] = caption;
  SetCaptionImpl(index, caption);
}

void TabStrip::SetVisible(bool visible) {
  visible_ = visible;
  SetVisibleImpl(visible);
}

void TabStrip::NoteActiveChanged(int index) {
  // A report of the index already stored is dropped without running the handler.
  if (index == active_) return;
  active_ = index;
  if (events_.onActiveChanged) GuardedCall([&] { events_.onActiveChanged(index); });
}

void TabStrip::NoteMouseDown(int index, MouseButton button, bool doubleClick) {
  if (events_.onMouseDown) GuardedCall([&] { events_.onMouseDown(index, button, doubleClick); });
}

void TabStrip::NoteCloseButton() {
  if (events_.onCloseButton) GuardedCall(events_.onCloseButton);
}

}  // namespace vela::platform
