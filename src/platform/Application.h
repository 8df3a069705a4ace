// The application object: main loop, application-wide visual style and the orderly end.
#pragma once

#include <functional>
#include <string>

namespace vela::platform {

class TopLevelWindow;

class IApplication {
 public:
  virtual ~IApplication() = default;

  // Applies one of the visual styles of VisualStyles.h to every window of the program.
  // False (and nothing changes) for an unknown name.
  virtual bool SetApplicationStyle(const std::string& name) = 0;
  // The style set last; empty while none was set (the plain desktop look).
  virtual const std::string& ApplicationStyle() const = 0;

  // Shows `mainWindow` (when given) and runs the main loop until Terminate. Returns at
  // once, showing nothing, when termination was requested before.
  virtual void Run(TopLevelWindow* mainWindow) = 0;

  // Asks the main loop to end; valid before Run too (Run then returns at once).
  virtual void Terminate() = 0;
  virtual bool Terminated() const = 0;

  // A short signal sound (the display's bell).
  virtual void Beep() = 0;

  // Runs `task` on the user-interface thread from the main loop, after the current event.
  // Any thread may call it; this is the only way back from a worker thread.
  virtual void Post(std::function<void()> task) = 0;

  // Runs `task` on the program's shared pool of worker threads and returns at once. The task
  // reaches the user-interface thread only through Post.
  virtual void RunInBackground(std::function<void()> task) = 0;
};

}  // namespace vela::platform
