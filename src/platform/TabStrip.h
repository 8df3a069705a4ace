// A strip of tabs that fills a window's client area, each tab a host for one browser view.
// The base keeps the tabs' order, captions and the active index; a backend draws them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ViewHost.h"

namespace vela::platform {

enum class MouseButton { kLeft, kMiddle, kRight };

struct TabStripEvents {
  std::function<void(int index)> onActiveChanged;  // the user or the program chose another tab
  // A button pressed on the strip; `index` is the tab under the pointer, or -1.
  std::function<void(int index, MouseButton button, bool doubleClick)> onMouseDown;
  std::function<void()> onCloseButton;  // the close button of the active tab
};

class TabStrip {
 public:
  virtual ~TabStrip() = default;
  TabStrip(const TabStrip&) = delete;
  TabStrip& operator=(const TabStrip&) = delete;

  void SetEvents(TabStripEvents events) { events_ = std::move(events); }

  // Appends a tab and returns its index; it does not become active by itself.
  int AddTab();
  // Removes the tab at `index` with what its host holds; an index out of range does nothing.
  void RemoveTab(int index);
  int Count() const { return static_cast<int>(captions_.size()); }
  // The view host of tab `index`; `index` must be valid.
  ViewHost& Host(int index);

  // -1 when there is no tab.
  int ActiveIndex() const { return active_; }
  void SetActiveIndex(int index);

  void SetCaption(int index, const std::string& caption);
  const std::string& Caption(int index) const { return captions_.at(index); }

  void SetVisible(bool visible);
  bool Visible() const { return visible_; }
  // Tool tip of the close button of the active tab.
  void SetCloseButtonToolTip(const std::string& text) { closeToolTip_ = text; }
  const std::string& CloseButtonToolTip() const { return closeToolTip_; }

 protected:
  TabStrip() = default;

  // A new tab at the end with an empty caption; returns its view host (owned by the backend).
  virtual ViewHost& AddTabImpl() = 0;
  virtual void RemoveTabImpl(int index) = 0;
  virtual void SetActiveImpl(int index) = 0;
  virtual void SetCaptionImpl(int index, const std::string& caption) = 0;
  virtual void SetVisibleImpl(bool visible) = 0;

  // For backends: the user chose tab `index`, pressed a button, or the close button.
  void NoteActiveChanged(int index);
  void NoteMouseDown(int index, MouseButton button, bool doubleClick);
  void NoteCloseButton();

 private:
  TabStripEvents events_;
  std::vector<std::string> captions_;
  std::vector<ViewHost*> hosts_;
  int active_ = -1;
  bool visible_ = false;
  std::string closeToolTip_;
};

}  // namespace vela::platform
