// Something a browser view can fill: a top-level window's client area or a tab. Each
// backend's hosts carry what its views need to attach; the window classes only pass them on.
#pragma once

namespace vela::platform {

class ViewHost {
 public:
  virtual ~ViewHost() = default;

 protected:
  ViewHost() = default;
};

}  // namespace vela::platform
