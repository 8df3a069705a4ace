// WebKitGTK's DMA-BUF renderer, the default since WebKitGTK 2.42, shows blank or black
// windows with NVIDIA's proprietary driver under X11 (the driver's GBM and EGL support there
// is incomplete). Where that driver is loaded on an X11 display, the renderer is switched off
// with WEBKIT_DISABLE_DMABUF_RENDERER=1 before the engine starts its first web process. A
// value the user set already, either way, is left alone; older engines have no such
// renderer and are not touched.
#pragma once

namespace vela::gtk {

struct DmabufSituation {
  bool userSetVariable = false;  // WEBKIT_DISABLE_DMABUF_RENDERER is in the environment
  bool x11Display = false;
  bool nvidiaDriver = false;  // NVIDIA's proprietary kernel driver is loaded
  unsigned webkitMajor = 0;
  unsigned webkitMinor = 0;
};

// The first engine version that renders through DMA-BUF by default.
inline constexpr unsigned kDmabufRendererMajor = 2;
inline constexpr unsigned kDmabufRendererMinor = 42;

inline bool ShouldDisableDmabufRenderer(const DmabufSituation& s) {
  const bool hasRenderer = s.webkitMajor > kDmabufRendererMajor ||
                           (s.webkitMajor == kDmabufRendererMajor && s.webkitMinor >= kDmabufRendererMinor);
  return !s.userSetVariable && s.x11Display && s.nvidiaDriver && hasRenderer;
}

// Looks at this process's situation and sets the variable when ShouldDisableDmabufRenderer.
// Call after the display is open and before the first browser view starts.
void ApplyDmabufRendererWorkaround();

}  // namespace vela::gtk
