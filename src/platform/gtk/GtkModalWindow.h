// The frame shared by the program's own modal windows (about, splash, what's new, download):
// a fixed-size window over its owner, the side windows' style sheet, a nested main loop that
// runs until the window is done, and small builders for styled labels and pictures.
// Sizes in the window classes are given at 192 dpi; GTK counts in pixels at scale 1 and
// multiplies by the monitor's scale itself, so every size here is half the given one.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/TopLevelWindow.h"
#include "platform/gtk/GObjectPtr.h"

namespace vela::gtk {

// A size given at 192 dpi, in GTK's pixels at scale 1.
constexpr int At192Dpi(int size) { return (size + 1) / 2; }

class ModalWindow {
 public:
  // Who may close the window besides its own controls: the user with Escape, or only the
  // program. No window has title-bar buttons, so the window manager offers no close.
  enum class Closing { kByEscape, kByProgramOnly };
  // A top-level window `width` × `height` (pixels at 192 dpi) whose content area is `Box()`;
  // centred on `owner` when given, else on the screen.
  ModalWindow(const std::string& caption, int width, int height, platform::TopLevelWindow* owner,
              const std::string& style, Closing closing);
  ~ModalWindow();
  ModalWindow(const ModalWindow&) = delete;
  ModalWindow& operator=(const ModalWindow&) = delete;

  GtkWidget* Window() const { return window_; }
  GtkBox* Box() const { return GTK_BOX(box_); }

  // Shows the window and runs a nested main loop until Close. On Wayland the window shows
  // only once its owner has committed a frame (see the .cpp); a Close meanwhile ends it
  // unshown.
  void Run();
  void Close();

 private:
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);
  static void OnRealize(GtkWidget* window, gpointer);

  GtkWidget* window_;
  GtkWidget* box_;
  GMainLoop* loop_ = nullptr;
  bool allowClose_;
  bool closed_ = false;  // Close was asked for, perhaps before the loop runs
};

// A label with a CSS name (for the side windows' style sheet).
GtkWidget* NamedLabel(const std::string& text, const char* name);
// A button that closes `modal` when clicked.
GtkWidget* CloseButton(const std::string& caption, ModalWindow& modal, const char* name = "vela-side-button");
// A picture from image file bytes (PNG, JPEG, GIF, BMP, icon), or nothing when they are not one.
GObjectPtr<GdkPixbuf> PixbufFromBytes(const std::vector<uint8_t>& bytes);
// An image widget showing `pixbuf` at `width` × `height` pixels at scale 1, sharp at the
// window's scale; an empty image without a picture.
GtkWidget* ScaledImage(GdkPixbuf* pixbuf, int width, int height, GtkWidget* forWindow);

}  // namespace vela::gtk
