// The tab strip on GTK: a GtkNotebook filling the host window's content box, each tab page a
// box that hosts one browser view.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/TabStrip.h"
#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/GtkViewHost.h"

namespace vela::gtk {

class GtkTabStrip : public platform::TabStrip {
 public:
  explicit GtkTabStrip(GtkBox* hostContent);
  ~GtkTabStrip() override;

 protected:
  platform::ViewHost& AddTabImpl() override;
  void RemoveTabImpl(int index) override;
  void SetActiveImpl(int index) override;
  void SetCaptionImpl(int index, const std::string& caption) override;
  void SetVisibleImpl(bool visible) override;

 private:
  class Page : public platform::ViewHost, public GtkViewHost {
   public:
    explicit Page(GtkWidget* box) : box_(box) {}
    GtkBox* Content() const override { return GTK_BOX(box_); }

   private:
    GtkWidget* box_;  // owned by the notebook
  };

  static void OnSwitchPage(GtkNotebook* notebook, GtkWidget* page, guint index, gpointer self);

  GObjectPtr<GtkWidget> notebook_;
  std::vector<std::unique_ptr<Page>> pages_;
  bool switching_ = false;  // a switch the program asked for, not the user
};

}  // namespace vela::gtk
