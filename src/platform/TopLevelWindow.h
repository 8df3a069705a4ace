// A top-level window. The base class keeps what the program asked for (so callers and tests
// can read it back) and checks the arguments; a backend does the platform work in the
// protected *Impl functions.
#pragma once

#include <functional>
#include <string>

#include "platform/Menu.h"
#include "platform/ViewHost.h"

namespace vela::platform {

enum class BorderStyle { kSizeable, kSingle, kNone };
enum class WindowState { kNormal, kMaximized };

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Top-left corner that centres a window of the given outer size on `workArea`, never left
// of or above the work area (a window larger than the area starts at its top-left corner).
Rect CenteredOn(const Rect& workArea, int outerWidth, int outerHeight);

// Handlers the window calls; every one may be left empty.
struct WindowEvents {
  std::function<void()> onShow;        // the window became visible
  std::function<void()> onHide;        // the window was hidden
  std::function<bool()> onCloseQuery;  // a close was requested: true allows it (empty: allowed)
  std::function<void()> onClose;       // the close was allowed
  std::function<void()> onRestore;     // a minimised window was restored (by the user or Present)
};

// A top-level window is also the host of the browser view that fills its client area.
class TopLevelWindow : public ViewHost {
 public:
  virtual ~TopLevelWindow() = default;
  TopLevelWindow(const TopLevelWindow&) = delete;
  TopLevelWindow& operator=(const TopLevelWindow&) = delete;

  void SetEvents(WindowEvents events) { events_ = std::move(events); }

  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return caption_; }

  // Outer size (frame included) in pixels; values below 1 are raised to 1.
  void SetOuterSize(int width, int height);
  // Outer top-left corner in screen pixels.
  void SetPosition(int left, int top);
  Rect Bounds() const { return bounds_; }
  // The outer rectangle the window covers on the screen now: for a maximised or full-screen
  // window its maximised bounds, otherwise Bounds().
  virtual Rect ScreenBounds() { return bounds_; }

  // Centre the window on the work area of its monitor when it is shown the first time.
  void SetCenterOnFirstShow(bool center) { centerOnFirstShow_ = center; }
  bool CenterOnFirstShow() const { return centerOnFirstShow_; }

  void SetBorder(BorderStyle border);
  BorderStyle Border() const { return border_; }
  // A borderless maximised window covers its whole monitor, panels included.
  void SetState(WindowState state);
  WindowState State() const { return state_; }
  void SetTopmost(bool topmost);
  bool Topmost() const { return topmost_; }
  // Minimise and maximise buttons of the title bar; the close button always stays.
  void SetTitleButtons(bool minimize, bool maximize);
  bool MinimizeButton() const { return minimizeButton_; }
  bool MaximizeButton() const { return maximizeButton_; }
  // The visual style of this window (VisualStyles.h); unknown names are ignored and give false.
  bool SetStyle(const std::string& name);
  const std::string& Style() const { return style_; }

  // The window's title-bar menu; choosing an action runs its handler.
  void AppendToMenu(MenuItem item);
  const Menu& TitleMenu() const { return menu_; }

  // Keeps the window off the taskbar (and the window switcher) or puts it back.
  void SetSkipTaskbar(bool skip);
  bool SkipTaskbar() const { return skipTaskbar_; }
  // Display scale of the monitor that holds most of the window, in percent (100, 125, 200).
  virtual int ScalePercent() = 0;
  // Keeps the window's content out of screen captures and recordings; false where the
  // platform has no such thing (X11, Wayland) or refuses it, and the window stays as it is.
  virtual bool SetExcludedFromCapture(bool exclude) {
    (void)exclude;
    return false;
  }

  void Show();
  void Hide();
  // Shows, de-iconifies and raises the window.
  void Present();
  // Iconifies a visible window; it stays in the taskbar or dock. Minimized() is true from
  // then until the window is presented, hidden, or the platform reports it restored.
  void Minimize();
  bool Minimized() const { return minimized_; }
  // Requests a close as the user's close button does (onCloseQuery, then onClose).
  void RequestClose();
  bool Visible() const { return visible_; }
  bool ShownOnce() const { return shownOnce_; }

 protected:
  // Design settings: caption, outer size, position, sizeable, both buttons, plain style.
  TopLevelWindow(const std::string& caption, int outerWidth, int outerHeight);

  virtual void SetCaptionImpl(const std::string& caption) = 0;
  virtual void SetBoundsImpl(const Rect& bounds) = 0;
  virtual void SetBorderImpl(BorderStyle border) = 0;
  virtual void SetStateImpl(WindowState state) = 0;
  virtual void SetTopmostImpl(bool topmost) = 0;
  virtual void SetTitleButtonsImpl(bool minimize, bool maximize) = 0;
  virtual void SetStyleImpl(const std::string& name) = 0;
  virtual void MenuChangedImpl() = 0;
  virtual void SetSkipTaskbarImpl(bool skip) = 0;
  virtual void ShowImpl() = 0;
  virtual void HideImpl() = 0;
  virtual void PresentImpl() = 0;
  virtual void MinimizeImpl() = 0;
  // False where the desktop places windows itself and ignores positions a program asks for
  // (Wayland): the first show then does not centre, and the left and top kept in Bounds()
  // stay the values given.
  virtual bool PositionsApply() const { return true; }
  // The work area (screen minus panels) of the monitor that holds most of `bounds`.
  virtual Rect WorkAreaFor(const Rect& bounds) = 0;

  // For backends: the platform reported a change the user made, or an event.
  void NoteBounds(const Rect& bounds) { bounds_ = bounds; }
  void NoteState(WindowState state) { state_ = state; }
  void NoteMinimized(bool minimized);
  void NoteShown();
  void NoteHidden();
  // A close request from the platform; true when it was allowed.
  bool NoteCloseRequest();
  // The user chose the title-bar menu's action `id`.
  void NoteMenuAction(int id);

 private:
  WindowEvents events_;
  std::string caption_;
  Rect bounds_;
  bool centerOnFirstShow_ = false;
  BorderStyle border_ = BorderStyle::kSizeable;
  WindowState state_ = WindowState::kNormal;
  bool topmost_ = false;
  bool minimizeButton_ = true;
  bool maximizeButton_ = true;
  std::string style_;
  Menu menu_;
  bool skipTaskbar_ = false;
  bool visible_ = false;
  bool shownOnce_ = false;
  bool minimized_ = false;
};

}  // namespace vela::platform
