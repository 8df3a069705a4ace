/*
 * Runs the message loop of the user-interface thread and lets other threads hand it work. Post
 * queues a task under the mutex and sends a message to a hidden task window, whose procedure then
 * empties the queue on the thread that made the window. Terminate takes the same route to end the
 * loop, so the object has to be created on the thread that calls Run.
 */
#include "platform/win32/Win32Application.h"

#include <thread>

#include "platform/ErrorHandler.h"
#include "platform/TopLevelWindow.h"
#include "platform/VisualStyles.h"

namespace vela::platform::win32 {

namespace {

constexpr wchar_t kTaskWindowClass[] = L"VelaRunTasks";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

}  // namespace

Win32Application::Win32Application() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Win32Application::TaskWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kTaskWindowClass;
  RegisterClassExW(&windowClass);  // fails harmlessly when a second object registers it again
  taskWindow_.Reset(CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr));
  // Messages sent during creation arrive before this pointer is set; TaskWindowProc finds null and
  // leaves them to DefWindowProcW.
  SetWindowLongPtrW(taskWindow_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32Application::~Win32Application() {
  // The window is destroyed after this body, when tasks_ and mutex_ are already gone, so its last
  // messages must not find the object.
  if (taskWindow_) SetWindowLongPtrW(taskWindow_.get(), GWLP_USERDATA, 0);
}

bool Win32Application::SetApplicationStyle(const std::string& name) {
  if (!IsKnownStyle(name)) return false;
  style_ = name;
  return true;
}

void Win32Application::Run(TopLevelWindow* mainWindow) {
  if (terminated_) return;
  if (mainWindow) GuardedCall([&] { mainWindow->Show(); });
  MSG message{};
  // GetMessageW gives 0 for WM_QUIT and -1 on an error; both end the loop. The flag is tested
  // first, so a Terminate during Show keeps the loop from starting.
  while (!terminated_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Win32Application::Terminate() {
  terminated_ = true;
  // Wakes the loop (which may be waiting for a message) from any thread.
  if (taskWindow_) PostMessageW(taskWindow_.get(), kQuit, 0, 0);
}

void Win32Application::Beep() { MessageBeep(MB_OK); }

void Win32Application::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Posted after the task is queued, so the woken thread finds it.
  if (taskWindow_) PostMessageW(taskWindow_.get(), kRunTasks, 0, 0);
}

void Win32Application::RunInBackground(std::function<void()> task) {
  std::thread([task = std::move(task)] { GuardedCall(task); }).detach();
}

void Win32Application::RunPostedTasks() {
  for (;;) {
    std::function<void()> task;
    {
      // The lock covers only the taking of a task. A running task may therefore call Post, which
      // locks the same non-recursive mutex, and this loop runs the new task too. After two quick
      // posts the first message may run both tasks, and the second finds the queue empty.
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (task) GuardedCall(task);
  }
}

LRESULT CALLBACK Win32Application::TaskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Win32Application*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == kRunTasks) {
    self->RunPostedTasks();
    return 0;
  }
  if (message == kQuit) {
    // PostQuitMessage acts on the calling thread's queue, so it is called here and not in
    // Terminate, which may run on another thread.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Win32Application::InstallErrorHandler(IMessageBoxes& boxes, std::string caption) {
  // The handler keeps a reference to `boxes`, which must outlive it, but owns its caption.
  SetDefaultErrorHandler([&boxes, caption = std::move(caption)](const std::string& text) {
    MessageBoxRequest request;
    request.text = text;
    request.caption = caption;
    request.icon = MessageIcon::kError;
    boxes.ShowMessage(request);
  });
}

}  // namespace vela::platform::win32
