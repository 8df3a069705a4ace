// An icon in the desktop's notification area with a menu. The base keeps what the program
// asked for (icon, tool tip, menu, visibility) and runs the menu's handlers; a backend
// (StatusNotifierItem over D-Bus, or an XEmbed tray icon) supplies one primitive that shows
// the current state. IPlatform::CreateTrayIcon picks the backend at run time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Menu.h"

namespace vela::platform {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // A primary click (left button, or the host's "activate").
  void SetOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

  void SetIcon(std::vector<uint8_t> png);
  const std::vector<uint8_t>& Icon() const { return icon_; }
  void SetToolTip(std::string text);
  const std::string& ToolTip() const { return toolTip_; }
  // The menu a secondary click opens.
  void SetMenu(Menu menu);
  const Menu& GetMenu() const { return menu_; }
  void SetVisible(bool visible);
  bool Visible() const { return visible_; }

  // The backend's name, for logs and tests ("StatusNotifierItem", "XEmbed").
  virtual const char* BackendName() const = 0;
  // Whether a host that shows this kind of icon runs now (a StatusNotifierWatcher on the
  // session bus, a system-tray panel on the X11 screen). Without one a visible icon is
  // seen by nobody; it appears when such a host starts later.
  virtual bool HostPresent() = 0;

 protected:
  TrayIcon() = default;

  // Shows the current icon, tool tip, menu and visibility; called after every change.
  virtual void UpdateImpl() = 0;

  // For backends: the user clicked the icon, or chose the menu action `id`.
  void NoteClick();
  void NoteMenuAction(int id);

 private:
  std::function<void()> onClick_;
  std::vector<uint8_t> icon_;
  std::string toolTip_;
  Menu menu_;
  bool visible_ = false;
};

}  // namespace vela::platform
