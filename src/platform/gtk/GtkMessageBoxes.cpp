#include "platform/gtk/GtkMessageBoxes.h"

#include <gtk/gtk.h>

#include "platform/gtk/Styles.h"

namespace vela::gtk {

namespace {

GtkMessageType MessageTypeOf(platform::MessageIcon icon) {
  switch (icon) {
    case platform::MessageIcon::kInformation:
      return GTK_MESSAGE_INFO;
    case platform::MessageIcon::kWarning:
      return GTK_MESSAGE_WARNING;
    case platform::MessageIcon::kError:
      return GTK_MESSAGE_ERROR;
    case platform::MessageIcon::kQuestion:
      return GTK_MESSAGE_QUESTION;
    case platform::MessageIcon::kNone:
      break;
  }
  return GTK_MESSAGE_OTHER;
}

// The visible top-level window that has the focus, else any visible one: the box's parent.
GtkWindow* ActiveParent() {
  GtkWindow* fallback = nullptr;
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
    if (gtk_window_is_active(w)) found = w;
    if (!fallback) fallback = w;
  }
  g_list_free(list);
  return found ? found : fallback;
}

}  // namespace

platform::MessageResult GtkMessageBoxes::ShowMessage(const platform::MessageBoxRequest& request) {
  const bool yesNo = request.buttons == platform::MessageButtons::kYesNo;
  GtkWidget* dialog = gtk_message_dialog_new(ActiveParent(), GTK_DIALOG_MODAL, MessageTypeOf(request.icon),
                                             yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  ApplyStyleClass(dialog, style_);
  if (yesNo) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), request.defaultButton == platform::MessageResult::kYes
                                                            ? GTK_RESPONSE_YES
                                                            : GTK_RESPONSE_NO);
  }
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (yesNo) return response == GTK_RESPONSE_YES ? platform::MessageResult::kYes : platform::MessageResult::kNo;
  return platform::MessageResult::kOk;
}

}  // namespace vela::gtk
