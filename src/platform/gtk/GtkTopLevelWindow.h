// A top-level GTK window with a client-side title bar (GtkHeaderBar).
//
// The title-bar menu: window managers keep their own window menu closed to programs (no
// EWMH request adds an entry to it), so the program draws its title bar itself and puts a
// menu button at its start; the entries the program appends live there. Client-side
// decorations also make the outer size exact under every window manager, and let the
// minimise and maximise buttons follow the options whether or not the manager honours
// the Motif hints (which are set as well).
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "platform/TopLevelWindow.h"
#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkViewHost.h"

namespace vela::gtk {

class GtkTopLevelWindow : public platform::TopLevelWindow, public GtkViewHost {
 public:
  GtkTopLevelWindow(const std::string& caption, int outerWidth, int outerHeight);
  ~GtkTopLevelWindow() override;

  GtkWindow* Widget() const { return GTK_WINDOW(window_.get()); }
  // The box that holds the window's content (the browser fills it).
  GtkBox* Content() const override { return GTK_BOX(content_); }
  int ScalePercent() override;
  platform::Rect ScreenBounds() override;

 protected:
  void SetCaptionImpl(const std::string& caption) override;
  void SetBoundsImpl(const platform::Rect& bounds) override;
  void SetBorderImpl(platform::BorderStyle border) override;
  void SetStateImpl(platform::WindowState state) override;
  void SetTopmostImpl(bool topmost) override;
  void SetTitleButtonsImpl(bool minimize, bool maximize) override;
  void SetStyleImpl(const std::string& name) override;
  void MenuChangedImpl() override;
  void SetSkipTaskbarImpl(bool skip) override;
  void ShowImpl() override;
  void HideImpl() override;
  void PresentImpl() override;
  void MinimizeImpl() override;
  bool PositionsApply() const override;
  platform::Rect WorkAreaFor(const platform::Rect& bounds) override;

 private:
  void ApplyFrame();
  // Height of the window's own title bar (client-side decorations), 0 when it shows none.
  int TitleBarHeight() const;
  // Where positions do not apply: Bounds()'s left and top with the window's outer size.
  platform::Rect OuterBoundsWithoutPosition();
  void ApplyResizable();
  void ApplyWmHints();
  // Moves and resizes so that the window with all its decorations covers Bounds().
  void MatchOuterBounds();
  void RebuildMenu();
  static void OnMenuActivate(GtkMenuItem* item, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnRealize(GtkWidget* widget, gpointer self);
  static gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean OnMap(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean OnFocusIn(GtkWidget* widget, GdkEvent* event, gpointer self);

  GObjectPtr<GtkWidget> window_;
  GtkWidget* headerBar_ = nullptr;  // owned by the window
  GtkWidget* menuButton_ = nullptr;
  GtkWidget* content_ = nullptr;
  GObjectPtr<GtkWidget> menu_;
  bool correctedAfterMap_ = false;
  // What a maximised or full-screen window covered when it was last hidden.
  std::optional<platform::Rect> hiddenScreenBounds_;
};

}  // namespace vela::gtk
