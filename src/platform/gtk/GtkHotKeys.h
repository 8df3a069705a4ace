// System-wide key combinations on X11: a key grab on the root window.
#pragma once

#include "platform/HotKeys.h"

namespace vela::gtk {

class GtkHotKeys : public platform::IHotKeys {
 public:
  // Not built yet: every grab is refused, as the system refuses a combination held elsewhere.
  bool Grab(uint32_t, uint16_t) override { return false; }
  void Release(uint16_t) override {}
  void SetPressedHandler(std::function<void(uint32_t, uint16_t)> handler) override { handler_ = std::move(handler); }

 private:
  std::function<void(uint32_t, uint16_t)> handler_;
};

}  // namespace vela::gtk
