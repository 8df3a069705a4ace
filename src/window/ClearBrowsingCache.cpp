// F4 and the context menu's clear-cache entry. A minimal form: it asks through the clearing
// dialog and clears the chosen data in the window's own view.
#include "window/uVela_Run_From.h"

namespace vela {

void TVela_Run_Form::ClearBrowsingCache() {
  const platform::DialogResult result =
      ctx_.platform.Dialogs().ShowDialog(platform::ClearBrowsingDataRequest{}, window_.get());
  const auto* choice = std::get_if<platform::ClearBrowsingChoice>(&result);
  if (!choice || *choice == platform::ClearBrowsingChoice::kNothing || !WebView_) return;
  uint32_t kinds = platform::kBrowsingDataCache;
  if (*choice == platform::ClearBrowsingChoice::kCacheAndPasswords) kinds |= platform::kBrowsingDataPasswords;
  WebView_->ClearBrowsingData(kinds, {});
}

}  // namespace vela
