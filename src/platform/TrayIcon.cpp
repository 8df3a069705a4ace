/*
 * Stores each part of the icon's state and has the backend show the whole again through
 * UpdateImpl; clicks and menu choices come back through the Note functions.
 */
#include "platform/TrayIcon.h"

#include "platform/ErrorHandler.h"

namespace vela::platform {

void TrayIcon::SetIcon(std::vector<uint8_t> png) {
  icon_ = std::move(png);
  UpdateImpl();
}

void TrayIcon::SetToolTip(std::string text) {
  toolTip_ = std::move(text);
  UpdateImpl();
}

void TrayIcon::SetMenu(Menu menu) {
  menu_ = std::move(menu);
  UpdateImpl();
}

void TrayIcon::SetVisible(bool visible) {
  // Unlike the other setters, an unchanged value skips the update.
  if (visible_ == visible) return;
  visible_ = visible;
  UpdateImpl();
}

void TrayIcon::NoteClick() {
  if (onClick_) GuardedCall(onClick_);
}

void TrayIcon::NoteMenuAction(int id) { (void)menu_.Activate(id); }

}  // namespace vela::platform
