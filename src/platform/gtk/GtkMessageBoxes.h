// Modal message boxes as GTK message dialogs.
#pragma once

#include <string>

#include "platform/MessageBoxes.h"

namespace vela::gtk {

class GtkMessageBoxes : public platform::IMessageBoxes {
 public:
  platform::MessageResult ShowMessage(const platform::MessageBoxRequest& request) override;
  // The application-wide style given to every box.
  void SetStyle(const std::string& styleName) { style_ = styleName; }

 private:
  std::string style_;
};

}  // namespace vela::gtk
