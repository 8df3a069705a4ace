/*
 * Keeps the program's looks as CSS text and moves windows between them by style class.
 * InstallStyleSheets loads all the sheets into one provider for the default screen, but every rule
 * is bound to a window with a certain class, so nothing changes until a class is set.
 * ApplyStyleClass sets the class of a look, which StyleClassOf finds in the kStyles table, and
 * SetFixedFrameClass switches the frame rule separately.
 */
#include "platform/gtk/Styles.h"

#include "platform/VisualStyles.h"

namespace vela::gtk {

namespace {

// Light blue.
constexpr char kSkyCss[] = R"css(
window.vela-sky, window.vela-sky .background { background-color: #dcebfa; color: #0d2a4a; }
window.vela-sky headerbar {
  background-image: linear-gradient(to bottom, #a6d0f5, #6fa8dc);
  border-bottom: 1px solid #3f7bb8; color: #0d2a4a; }
window.vela-sky headerbar .title { color: #0d2a4a; font-weight: bold; }
window.vela-sky button { background-image: none; background-color: #bcdaf5; border-color: #5b98d2; color: #0d2a4a; }
window.vela-sky button:hover { background-color: #d4e8fb; }
window.vela-sky menu, window.vela-sky .menu { background-color: #eef6fd; color: #0d2a4a; }
)css";

// Dark grey.
constexpr char kCarbonCss[] = R"css(
window.vela-carbon, window.vela-carbon .background { background-color: #2e2f30; color: #e8e8e8; }
window.vela-carbon headerbar {
  background-image: linear-gradient(to bottom, #45474a, #2a2b2d);
  border-bottom: 1px solid #151515; color: #e8e8e8; }
window.vela-carbon headerbar .title { color: #f0f0f0; }
window.vela-carbon button { background-image: none; background-color: #3c3e41; border-color: #1c1c1c; color: #e8e8e8; }
window.vela-carbon button:hover { background-color: #4a4d51; }
window.vela-carbon menu, window.vela-carbon .menu { background-color: #333436; color: #e8e8e8; }
)css";

// Cool white with cyan accents.
constexpr char kIcebergCss[] = R"css(
window.vela-iceberg, window.vela-iceberg .background { background-color: #f5fcfd; color: #17454d; }
window.vela-iceberg headerbar {
  background-image: linear-gradient(to bottom, #ffffff, #c9eff4);
  border-bottom: 2px solid #00acc1; color: #17454d; }
window.vela-iceberg headerbar .title { color: #007c8c; }
window.vela-iceberg button { background-image: none; background-color: #e3f7fa; border-color: #4dd0e1; color: #17454d; }
window.vela-iceberg button:hover { background-color: #d0f2f7; }
window.vela-iceberg menu, window.vela-iceberg .menu { background-color: #f5fcfd; color: #17454d; }
)css";

// A fixed frame that can still be maximised: the window stays resizable for the window
// manager, so its client-side frame must offer no edges to drag (they live in the
// decoration's margin, padding and shadow).
constexpr char kFixedFrameCss[] = R"css(
window.vela-fixed-frame decoration { margin: 0; padding: 0; border-width: 0; box-shadow: none; }
)css";

struct StyleRow {
  const char* name;
  const char* cssClass;
};
// The classes must match the selectors in the sheets above. A new look needs a row here and its
// sheet joined in InstallStyleSheets; without the row, ApplyStyleClass could neither set nor
// remove its class.
constexpr StyleRow kStyles[] = {
    {platform::kStyleSky, "vela-sky"},
    {platform::kStyleCarbon, "vela-carbon"},
    {platform::kStyleIcebergClassico, "vela-iceberg"},
};

}  // namespace

void InstallStyleSheets() {
  static bool installed = false;
  GdkScreen* screen = gdk_screen_get_default();
  // Without a screen the flag stays false, so a later call can still install the sheets.
  if (installed || !screen) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  // The first operand has to be a std::string, since two char arrays cannot be joined with +.
  const std::string css = std::string(kSkyCss) + kCarbonCss + kIcebergCss + kFixedFrameCss;
  gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr);
  // The screen keeps its own reference.
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  installed = true;
}

std::string StyleClassOf(const std::string& styleName) {
  for (const StyleRow& row : kStyles) {
    // The match is exact, including case: the name in kStyleCarbon gives "vela-carbon", and a name
    // without a row falls through to the empty string.
    if (styleName == row.name) return row.cssClass;
  }
  return {};
}

// This class is not in kStyles, so a change of look leaves it in place. Repeating a call with the
// same value changes nothing.
void SetFixedFrameClass(GtkWidget* widget, bool fixed) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  if (fixed)
    gtk_style_context_add_class(context, kFixedFrameClass);
  else
    gtk_style_context_remove_class(context, kFixedFrameClass);
}

void ApplyStyleClass(GtkWidget* widget, const std::string& styleName) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  // The previous look is not recorded, so every class of the table is taken off. With two left on,
  // equally specific rules are settled by sheet order: going from carbon to sky, the carbon
  // colours would still win because their sheet comes later.
  for (const StyleRow& row : kStyles) gtk_style_context_remove_class(context, row.cssClass);
  const std::string cssClass = StyleClassOf(styleName);
  // With no class added, none of the look sheets match and the window shows the desktop theme.
  if (!cssClass.empty()) gtk_style_context_add_class(context, cssClass.c_str());
}

}  // namespace vela::gtk
