#include "platform/gtk/GtkDialogs.h"

#include "platform/gtk/GtkClosingDialogs.h"
#include "platform/gtk/GtkTopLevelWindow.h"

namespace vela::gtk {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Windows of kinds not laid out yet answer as a window closed without a choice would.
platform::DialogResult GtkDialogs::ShowDialog(const platform::DialogRequest& request, platform::TopLevelWindow* owner) {
  auto* ownerWindow = dynamic_cast<GtkTopLevelWindow*>(owner);
  GtkWindow* parent = ownerWindow ? ownerWindow->Widget() : nullptr;
  auto styleOf = [this](const std::string& style) { return style.empty() ? style_ : style; };
  return std::visit(Overloaded{
                        [](const platform::AboutRequest&) -> platform::DialogResult { return std::monostate{}; },
                        [](const platform::SplashRequest&) -> platform::DialogResult { return std::monostate{}; },
                        [](const platform::WhatsNewRequest&) -> platform::DialogResult { return std::monostate{}; },
                        [&](const platform::ExitPasswordRequest& r) -> platform::DialogResult {
                          return RunExitPasswordDialog(r, parent, styleOf(r.style));
                        },
                        [&](const platform::ClearBrowsingDataRequest& r) -> platform::DialogResult {
                          return RunClearBrowsingDataDialog(r, parent, styleOf(r.style));
                        },
                    },
                    request);
}

}  // namespace vela::gtk
