// System-wide key combinations on X11: key grabs on the root window, one for each state of
// Num Lock and Caps Lock, so the combination works whatever the lock keys are. A grab that
// another client already holds is refused by the server and reported as a failure.
#pragma once

#include <gdk/gdk.h>

#include <vector>

#include "platform/HotKeys.h"

namespace vela::gtk {

class GtkHotKeys : public platform::IHotKeys {
 public:
  GtkHotKeys() = default;
  ~GtkHotKeys() override;
  GtkHotKeys(const GtkHotKeys&) = delete;
  GtkHotKeys& operator=(const GtkHotKeys&) = delete;

  bool Grab(uint32_t hotKey, uint16_t id) override;
  void Release(uint16_t id) override;
  uint16_t AtomFor(const std::string& name) override;
  void SetPressedHandler(std::function<void(uint32_t, uint16_t)> handler) override { handler_ = std::move(handler); }

 private:
  struct Entry {
    uint32_t hotKey;  // virtual key and modifier bits
    uint16_t id;
    unsigned keycode;
    unsigned modifiers;  // X modifier mask without the lock keys
  };
  static GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  // Grabs (or releases) the combination in all four lock-key states; false when the
  // server refused one of them.
  bool GrabAllLockStates(const Entry& entry, bool grab);

  std::vector<Entry> entries_;
  bool filterInstalled_ = false;
  std::function<void(uint32_t, uint16_t)> handler_;
};

}  // namespace vela::gtk
