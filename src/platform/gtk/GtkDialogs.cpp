#include "platform/gtk/GtkDialogs.h"

namespace vela::gtk {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The windows of the kinds are not laid out yet: each answers as a window closed without a
// choice would (no password typed, nothing to clear).
platform::DialogResult GtkDialogs::ShowDialog(const platform::DialogRequest& request, platform::TopLevelWindow*) {
  return std::visit(
      Overloaded{
          [](const platform::AboutRequest&) -> platform::DialogResult { return std::monostate{}; },
          [](const platform::SplashRequest&) -> platform::DialogResult { return std::monostate{}; },
          [](const platform::WhatsNewRequest&) -> platform::DialogResult { return std::monostate{}; },
          [](const platform::ExitPasswordRequest&) -> platform::DialogResult { return platform::ExitPasswordResult{}; },
          [](const platform::ClearBrowsingDataRequest&) -> platform::DialogResult {
            return platform::ClearBrowsingChoice::kNothing;
          },
          [](const platform::DownloadProgressRequest&) -> platform::DialogResult { return std::monostate{}; },
      },
      request);
}

}  // namespace vela::gtk
