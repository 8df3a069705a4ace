// The program's own modal windows on GTK: one entry point that lays out the window of each
// request kind.
#pragma once

#include "platform/Dialogs.h"

namespace vela::gtk {

class GtkDialogs : public platform::IDialogs {
 public:
  platform::DialogResult ShowDialog(const platform::DialogRequest& request, platform::TopLevelWindow* owner) override;
  // The application-wide style, used by a request that names none.
  void SetStyle(const std::string& styleName) { style_ = styleName; }

 private:
  std::string style_;
};

}  // namespace vela::gtk
