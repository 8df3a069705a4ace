// A small Windows program for the end-to-end test of the Win32 desktop pieces: it opens a main
// window with the given title and outer size (centred, owned by the hidden application
// window), puts the about entry (command 2024) into its system menu, takes part in the single-
// instance hand-over over the shared block "Vela_Run", and, asked to, starts a browser view,
// whose failure the application's error handler shows while the window stays shown. What it
// sees goes, one line each, to the report file.
//   DesktopDemo.exe --report FILE --title TEXT --width N --height N [--browser] [--topmost]
//                   [--fullscreen] [--no-taskbar] [--capture-exclude] [--single-instance]
//   DesktopDemo.exe --post TITLE MESSAGE WPARAM   posts a message to the window named TITLE
//                                                 (WM_SYSCOMMAND is 274), as a user's click would
//   DesktopDemo.exe --tray-click BUTTON  sends the tray icon the message of a click (BUTTON is
//                                        WM_LBUTTONUP 514 or WM_RBUTTONUP 517)
//   DesktopDemo.exe --grab VALUE     tries to register the hot key VALUE: exit 0 taken, 3 refused
//   DesktopDemo.exe --press VALUE    types the combination VALUE with SendInput
// With --tray it shows a tray icon whose menu shows the window or asks whether to exit.
// With --hotkey VALUE the main program registers VALUE under the atom of
// "HotKeyManagerHotKey<VALUE>" and reports each press.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/SharedMemory.h"
#include "os/win32/Wide.h"
#include "platform/ErrorHandler.h"
#include "platform/win32/Win32Application.h"
#include "platform/win32/Win32BrowserView.h"
#include "platform/win32/Win32HotKeys.h"
#include "platform/win32/Win32InstanceActivation.h"
#include "platform/win32/Win32MessageBoxes.h"
#include "platform/win32/Win32TopLevelWindow.h"
#include "platform/win32/Win32TrayIcon.h"

using namespace vela;
using namespace vela::platform;
using namespace vela::platform::win32;

namespace {

FILE* report = nullptr;

void Report(const std::string& line) {
  if (!report) return;
  std::fprintf(report, "%s\n", line.c_str());
  std::fflush(report);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && std::wstring(argv[1]) == L"--post") {
    HWND target = FindWindowW(L"VelaRunWindow", argv[2]);
    if (!target) return 1;
    return PostMessageW(target, static_cast<UINT>(std::wcstoul(argv[3], nullptr, 10)),
                        static_cast<WPARAM>(std::wcstoul(argv[4], nullptr, 10)), 0)
               ? 0
               : 1;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"--tray-click") {
    HWND tray = FindWindowW(L"VelaRunTray", nullptr);
    if (!tray) return 1;
    // The icon's message (WM_APP + 20) with the mouse message, as the notification area sends it.
    return PostMessageW(tray, WM_APP + 20, 1, static_cast<LPARAM>(std::wcstoul(argv[2], nullptr, 10))) ? 0 : 1;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"--grab") {
    Win32HotKeys keys;
    const auto value = static_cast<uint32_t>(std::wcstoul(argv[2], nullptr, 10));
    return keys.Grab(value, keys.AtomFor("HotKeyManagerHotKey" + std::to_string(value))) ? 0 : 3;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"--press") {
    const auto value = static_cast<uint32_t>(std::wcstoul(argv[2], nullptr, 10));
    std::vector<INPUT> inputs;
    auto key = [&](WORD vk, bool up) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = vk;
      in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      inputs.push_back(in);
    };
    const std::pair<uint32_t, WORD> modifiers[] = {
        {kHotKeyCtrl, VK_CONTROL}, {kHotKeyAlt, VK_MENU}, {kHotKeyShift, VK_SHIFT}, {kHotKeyWin, VK_LWIN}};
    for (const auto& [bit, vk] : modifiers) {
      if (value & bit) key(vk, false);
    }
    key(static_cast<WORD>(value & 0xFF), false);
    key(static_cast<WORD>(value & 0xFF), true);
    for (const auto& [bit, vk] : modifiers) {
      if (value & bit) key(vk, true);
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size() ? 0 : 1;
  }
  std::string title = "Demo";
  uint32_t hotKey = 0;
  int width = 640;
  int height = 480;
  bool browser = false, topmost = false, fullscreen = false, noTaskbar = false, captureExclude = false,
       singleInstance = false, tray = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = os::win32::Narrow(argv[i]);
    const std::string next = i + 1 < argc ? os::win32::Narrow(argv[i + 1]) : "";
    if (arg == "--report") {
      report = _wfopen(argv[++i], L"ab");
    } else if (arg == "--title") {
      title = next, ++i;
    } else if (arg == "--width") {
      width = std::stoi(next), ++i;
    } else if (arg == "--height") {
      height = std::stoi(next), ++i;
    } else if (arg == "--hotkey") {
      hotKey = static_cast<uint32_t>(std::stoul(next)), ++i;
    } else if (arg == "--tray") {
      tray = true;
    } else if (arg == "--browser") {
      browser = true;
    } else if (arg == "--topmost") {
      topmost = true;
    } else if (arg == "--fullscreen") {
      fullscreen = true;
    } else if (arg == "--no-taskbar") {
      noTaskbar = true;
    } else if (arg == "--capture-exclude") {
      captureExclude = true;
    } else if (arg == "--single-instance") {
      singleInstance = true;
    }
  }

  Win32Application app;
  Win32MessageBoxes boxes;
  Win32Application::InstallErrorHandler(boxes, "提示");
  Win32InstanceActivation instance;

  // The instance block: the registered instance's application window, 0 while none is.
  os::SharedMemory block = os::SharedMemory::Open("Vela_Run", 8);
  if (singleInstance && block.valid()) {
    uint64_t registered = 0;
    std::memcpy(&registered, block.data(), sizeof registered);
    if (registered != 0 && instance.IsLiveInstance(registered)) {
      instance.SendRestore(registered);
      Report("handed over");
      return 0;
    }
    const uint64_t own = instance.OwnHandle();
    std::memcpy(block.data(), &own, sizeof own);
    Report("registered");
  }

  Win32HotKeys hotKeys;
  if (hotKey != 0) {
    const uint16_t id = hotKeys.AtomFor("HotKeyManagerHotKey" + std::to_string(hotKey));
    hotKeys.SetPressedHandler([id](uint32_t pressed, uint16_t pressedId) {
      Report("hotkey " + std::to_string(pressed) + (pressedId == id ? " own id" : " other id"));
    });
    Report(hotKeys.Grab(hotKey, id) ? "hotkey registered" : "hotkey refused");
  }

  Win32TopLevelWindow window(title, width, height);
  window.SetOwner(instance.ApplicationWindow());
  window.SetCenterOnFirstShow(true);
  window.SetTopmost(topmost);
  if (fullscreen) {
    window.SetBorder(BorderStyle::kNone);
    window.SetState(WindowState::kMaximized);
  }
  window.SetSkipTaskbar(noTaskbar);
  window.AppendToMenu({MenuSeparator{}});
  window.AppendToMenu({MenuAction{.id = 2024, .label = "关于 " + title, .handler = [&] {
                                    Report("about");
                                    MessageBoxRequest about;
                                    about.text = "关于 " + title;
                                    about.caption = "关于";
                                    about.icon = MessageIcon::kInformation;
                                    boxes.ShowMessage(about);
                                  }}});
  instance.SetRestoreHandler([&] {
    Report("restore");
    window.Present();
  });
  window.SetUpdateCheckHandler([&] { Report("update check"); });

  Win32TrayIcon trayIcon;
  if (tray) {
    Menu menu;
    menu.AddAction(MenuAction{.id = 1, .label = "显示主窗体", .handler = [&] { window.Present(); }});
    menu.AddSeparator();
    menu.AddAction(MenuAction{.id = 2, .label = "退出", .handler = [&] {
                                MessageBoxRequest ask;
                                ask.text = "确认退出程序 [" + title + "] 吗（Y/N）？";
                                ask.caption = "提示";
                                ask.icon = MessageIcon::kQuestion;
                                ask.buttons = MessageButtons::kYesNo;
                                ask.defaultButton = MessageResult::kNo;
                                const bool yes = boxes.ShowMessage(ask) == MessageResult::kYes;
                                Report(yes ? "exit confirmed" : "exit declined");
                                if (yes) app.Terminate();
                              }});
    trayIcon.SetMenu(std::move(menu));
    trayIcon.SetToolTip(title);
    trayIcon.SetOnClick([&] { Report("tray click"); });
    trayIcon.SetVisible(true);
    Report(std::string("tray ") + trayIcon.BackendName() + (trayIcon.HostPresent() ? " host" : " no host"));
  }

  std::unique_ptr<Win32BrowserView> view;
  WindowEvents events;
  events.onShow = [&] {
    const Rect b = window.Bounds();
    Report("shown " + std::to_string(b.left) + " " + std::to_string(b.top) + " " + std::to_string(b.width) + " " +
           std::to_string(b.height) + " scale " + std::to_string(window.ScalePercent()));
    if (captureExclude) {
      const bool excluded = window.SetExcludedFromCapture(true);
      Report(excluded ? "capture excluded" : "capture exclusion refused " + std::to_string(GetLastError()));
    }
    if (browser) {
      // The show goes on; the failure reaches the application's error handler after it.
      view = std::make_unique<Win32BrowserView>(BrowserConfig{});
      app.Post([&] {
        const Status started = view->Activate();
        if (!started) {
          Report("browser failed: " + started.error());
          ReportUnhandledError(started.error());
          Report("error shown, window visible " + std::to_string(IsWindowVisible(window.Handle()) != 0));
        }
      });
    }
  };
  events.onRestore = [&] { Report("restored"); };
  events.onClose = [&] {
    Report("closed");
    app.Terminate();
  };
  window.SetEvents(std::move(events));
  app.Run(&window);
  Report("ended");
  return 0;
}
