// What a browser view of this backend needs of its host: the box it fills.
#pragma once

#include <gtk/gtk.h>

namespace vela::gtk {

class GtkViewHost {
 public:
  virtual ~GtkViewHost() = default;
  virtual GtkBox* Content() const = 0;
};

}  // namespace vela::gtk
