// The tab strip on GTK: a GtkNotebook filling the host window's content box, each tab page a
// box that hosts one browser view. Tab captions are labels the program colours; the one
// close button sits in the label of the tab it is drawn on; a double click on a tab's label
// is reported with the tab's index.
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
  void SetCaptionColourImpl(int index, std::optional<platform::Rgb> colour) override;
  void SetCloseButtonImpl(const platform::CloseButtonLook& look) override;

 private:
  class Page : public platform::ViewHost, public GtkViewHost {
   public:
    Page(GtkWidget* box, GtkWidget* tabBox, GtkWidget* label) : box_(box), tabBox_(tabBox), label_(label) {}
    GtkBox* Content() const override { return GTK_BOX(box_); }
    GtkWidget* box_;     // owned by the notebook
    GtkWidget* tabBox_;  // the tab's label area: caption, and the close button when it sits here
    GtkWidget* label_;
    std::string caption;
    std::optional<platform::Rgb> colour;
  };

  static void OnSwitchPage(GtkNotebook* notebook, GtkWidget* page, guint index, gpointer self);
  static gboolean OnTabButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static void OnCloseClicked(GtkButton* button, gpointer self);
  void ShowCaption(Page& page);
  int IndexOfTabWidget(GtkWidget* eventBox) const;

  GObjectPtr<GtkWidget> notebook_;
  GObjectPtr<GtkWidget> closeButton_;  // moves between the tabs' label areas
  GtkWidget* closeImage_ = nullptr;    // owned by the button
  std::vector<std::unique_ptr<Page>> pages_;
  bool switching_ = false;  // a switch the program asked for, not the user
};

}  // namespace vela::gtk
