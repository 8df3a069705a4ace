#include "platform/gtk/GtkDialogs.h"

#include "platform/gtk/GtkSideWindows.h"

namespace vela::gtk {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The kinds not laid out yet answer as a window closed without a choice would (no password
// typed, nothing to clear).
platform::DialogResult GtkDialogs::ShowDialog(const platform::DialogRequest& request, platform::TopLevelWindow* owner) {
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
          [](const platform::ExitPasswordRequest&) -> platform::DialogResult { return platform::ExitPasswordResult{}; },
          [](const platform::ClearBrowsingDataRequest&) -> platform::DialogResult {
            return platform::ClearBrowsingChoice::kNothing;
          },
          [&](const platform::DownloadProgressRequest& r) -> platform::DialogResult {
            ShowDownloadWindow(r, owner, styleOf(r.style));
            return std::monostate{};
          },
      },
      request);
}

}  // namespace vela::gtk
