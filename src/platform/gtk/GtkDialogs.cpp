/*
 * Routes a dialog request to the function for the kind its variant holds, and blocks or returns as
 * that function does. About, splash, what's-new and download requests yield an empty result, while
 * the exit-password, clear-data and save-file calls hand back their own. Each branch except the
 * save-file one also passes a style, either the request's own or the shared one kept in style_.
 */
#include "platform/gtk/GtkDialogs.h"

#include "platform/gtk/GtkClosingDialogs.h"
#include "platform/gtk/GtkSaveFileDialog.h"
#include "platform/gtk/GtkSideWindows.h"
#include "platform/gtk/GtkTopLevelWindow.h"
#include "support/Overloaded.h"

namespace vela::gtk {

platform::DialogResult GtkDialogs::ShowDialog(const platform::DialogRequest& request, platform::TopLevelWindow* owner) {
  // A null owner, or one that is not a GtkTopLevelWindow, makes the cast null, so the dialogs that
  // take a GtkWindow run with a null parent.
  auto* ownerWindow = dynamic_cast<GtkTopLevelWindow*>(owner);
  GtkWindow* parent = ownerWindow ? ownerWindow->Widget() : nullptr;
  const auto styleOf = [this](const std::string& own) { return own.empty() ? style_ : own; };
  return std::visit(
      Overloaded{
          [&](const platform::AboutRequest& r) -> platform::DialogResult {
            ShowAboutWindow(r, owner, styleOf(r.style));
            return std::monostate{};
          },
          [&](const platform::SplashRequest& r) -> platform::DialogResult {
            ShowSplashWindow(r, styleOf(r.style));
            return std::monostate{};
          },
          [&](const platform::WhatsNewRequest& r) -> platform::DialogResult {
            ShowWhatsNewWindow(r, owner, styleOf(r.style));
            return std::monostate{};
          },
          [&](const platform::ExitPasswordRequest& r) -> platform::DialogResult {
            return RunExitPasswordDialog(r, parent, styleOf(r.style));
          },
          [&](const platform::ClearBrowsingDataRequest& r) -> platform::DialogResult {
            return RunClearBrowsingDataDialog(r, parent, styleOf(r.style));
          },
          [&](const platform::DownloadProgressRequest& r) -> platform::DialogResult {
            ShowDownloadWindow(r, owner, styleOf(r.style));
            return std::monostate{};
          },
          [&](const platform::SaveFileRequest& r) -> platform::DialogResult { return RunSaveFileDialog(r, parent); },
      },
      request);
}

}  // namespace vela::gtk
