// The application object on GTK: toolkit start (Wayland or X11), the main loop, the
// application-wide style, and the hidden application window through which a later start of
// the program reaches this one.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/Application.h"
#include "platform/InstanceActivation.h"
#include "platform/gtk/GObjectPtr.h"
#include "support/Result.h"

namespace vela::gtk {

// Property that marks a hidden application window as one of this program's, and the client
// message that asks the owner to restore its main window.
inline constexpr char kInstanceMarkAtom[] = "_VELA_RUN_INSTANCE";
inline constexpr char kInstanceMarkValue[] = "Vela_Run";
inline constexpr char kRestoreAtom[] = "_VELA_RUN_RESTORE";
// Without X11 (Wayland) the instance is reached over the session bus instead: it owns the
// name kInstanceBusPrefix + its process id and answers Restore on kInstanceObjectPath. Its
// handle is the process id with kBusInstanceTag set, which no X11 window id has.
inline constexpr char kInstanceBusPrefix[] = "run.vela.Instance.p";
inline constexpr char kInstanceObjectPath[] = "/run/vela/Instance";
inline constexpr char kInstanceInterface[] = "run.vela.Instance";
inline constexpr uint64_t kBusInstanceTag = uint64_t{1} << 63;

// Starts the toolkit (once) on the session's display back end (DisplayBackend.h), then applies the engine workaround of
// DmabufRenderer.h before any browser view exists.
Status OpenToolkit();
// OpenToolkit, then the program's style sheets (once).
Status InitToolkit();

// Named apart from GTK's own GtkApplication type, which this program does not use.
class ToolkitApplication : public platform::IApplication, public platform::IInstanceActivation {
 public:
  // Needs InitToolkit first. Creates the hidden application window.
  ToolkitApplication();
  ~ToolkitApplication() override;

  bool SetApplicationStyle(const std::string& name) override;
  const std::string& ApplicationStyle() const override { return style_; }
  void Run(platform::TopLevelWindow* mainWindow) override;
  void Terminate() override;
  bool Terminated() const override { return terminated_; }
  void Beep() override;
  void Post(std::function<void()> task) override;
  void RunInBackground(std::function<void()> task) override;

  uint64_t OwnHandle() const override;
  bool IsLiveInstance(uint64_t handle) override;
  void SendRestore(uint64_t handle) override;
  void SetRestoreHandler(std::function<void()> handler) override { restoreHandler_ = std::move(handler); }

 private:
  static GdkFilterReturn FilterEvent(GdkXEvent* xevent, GdkEvent* event, gpointer data);
  // The session-bus side of the instance (non-X11 displays).
  void ExportOnBus();
  static void OnBusMethod(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  GObjectPtr<GtkWidget> hiddenWindow_;
  std::function<void()> restoreHandler_;
  std::string style_;
  bool terminated_ = false;
  bool running_ = false;
  GDBusConnection* bus_ = nullptr;  // a reference while the instance is exported
  guint busObject_ = 0;
  guint busName_ = 0;
};

}  // namespace vela::gtk
