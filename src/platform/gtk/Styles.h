// The visual styles as GTK CSS of our own: one provider for the screen, one style class per
// style. "Windows" is the plain desktop theme and has no class.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vela::gtk {

// Installs the provider of all styles on the default screen (once).
void InstallStyleSheets();
// The CSS class of a style; empty for "Windows" and for unknown names.
std::string StyleClassOf(const std::string& styleName);
// Gives `widget` the class of `styleName`, removing the class of any other style.
void ApplyStyleClass(GtkWidget* widget, const std::string& styleName);

// The class of a window whose frame offers no resize edges though the window manager may
// resize it (a fixed border that can be maximised).
inline constexpr char kFixedFrameClass[] = "vela-fixed-frame";
void SetFixedFrameClass(GtkWidget* widget, bool fixed);

}  // namespace vela::gtk
