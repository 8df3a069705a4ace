// The application object on Windows: the thread's message loop, tasks posted to it through a
// message-only window, and the application's error handler (a message box with the error's
// text; the program goes on).
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Application.h"
#include "platform/MessageBoxes.h"
#include "platform/win32/Owner.h"

namespace vela::platform::win32 {

class Win32Application : public IApplication {
 public:
  // Made on the user-interface thread, which then runs the loop.
  Win32Application();
  ~Win32Application() override;

  // Visual styles: Windows draws its own controls; "Windows" is the system's look, and "Sky",
  // "Carbon" and "Iceberg Classico" are recorded and keep the system's look too.
  bool SetApplicationStyle(const std::string& name) override;
  const std::string& ApplicationStyle() const override { return style_; }

  void Run(TopLevelWindow* mainWindow) override;
  void Terminate() override;
  bool Terminated() const override { return terminated_; }
  void Beep() override;
  void Post(std::function<void()> task) override;
  void RunInBackground(std::function<void()> task) override;

  // Makes the default error handler show the text in a message box with `caption`.
  static void InstallErrorHandler(IMessageBoxes& boxes, std::string caption);

 private:
  static LRESULT CALLBACK TaskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RunPostedTasks();

  WindowHandle taskWindow_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  std::string style_;
  bool terminated_ = false;
};

}  // namespace vela::platform::win32
