/*
 * Gathers the display type, driver and engine version, and sets the variable in this process's
 * environment, which child processes started later inherit.
 */
#include "platform/gtk/DmabufRenderer.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/gtk/Compat.h"
#include "platform/gtk/X11.h"

namespace vela::gtk {

namespace {
constexpr char kVariable[] = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr char kNvidiaDriverPath[] = "/proc/driver/nvidia";
}  // namespace

void ApplyDmabufRendererWorkaround() {
  GdkDisplay* display = gdk_display_get_default();
  // Without an open display x11Display is false, so nothing is set.
  const DmabufSituation situation{
      .userSetVariable = std::getenv(kVariable) != nullptr,
      .x11Display = display && GDK_IS_X11_DISPLAY(display),
      .nvidiaDriver = access(kNvidiaDriverPath, F_OK) == 0,
      .webkitMajor = compat::WebKitMajor(),
      .webkitMinor = compat::WebKitMinor(),
  };
  // The final 0 tells setenv to keep an existing value.
  if (ShouldDisableDmabufRenderer(situation)) setenv(kVariable, "1", 0);
}

}  // namespace vela::gtk
