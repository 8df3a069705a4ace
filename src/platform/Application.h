// The application object: main loop, application-wide visual style and the orderly end.
#pragma once

#include <string>

namespace vela::platform {

class TopLevelWindow;

class IApplication {
 public:
  virtual ~IApplication() = default;

  // Applies one of the visual styles of VisualStyles.h to every window of the program.
  // False (and nothing changes) for an unknown name.
  virtual bool SetApplicationStyle(const std::string& name) = 0;

  // Shows `mainWindow` (when given) and runs the main loop until Terminate. Returns at
  // once, showing nothing, when termination was requested before.
  virtual void Run(TopLevelWindow* mainWindow) = 0;

  // Asks the main loop to end; valid before Run too (Run then returns at once).
  virtual void Terminate() = 0;
  virtual bool Terminated() const = 0;
};

}  // namespace vela::platform
