/*
 * Shows a message box and blocks in a nested main loop until the user answers. ShowMessage picks a
 * parent among the program's own windows, builds the dialog, adds style and icon, runs it, and
 * turns the GTK response into the platform's result. The helpers map the icon kind twice, once to
 * GTK's message type and once to a themed icon name.
 */
#include "platform/gtk/GtkMessageBoxes.h"

#include <gtk/gtk.h>

#include <string>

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

// The themed icon of a box's kind; null for none.
const char* IconNameOf(platform::MessageIcon icon) {
  switch (icon) {
    case platform::MessageIcon::kInformation:
      return "dialog-information";
    case platform::MessageIcon::kWarning:
      return "dialog-warning";
    case platform::MessageIcon::kError:
      return "dialog-error";
    case platform::MessageIcon::kQuestion:
      return "dialog-question";
    case platform::MessageIcon::kNone:
      break;
  }
  return nullptr;
}

// The toolkit's message dialog draws no icon of its own: the kind's icon goes left of the
// text. Themes that only carry the symbolic form of an icon show that one.
void AddKindIcon(GtkWidget* dialog, platform::MessageIcon icon) {
  const char* name = IconNameOf(icon);
  GtkWidget* text = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GtkWidget* row = text ? gtk_widget_get_parent(text) : nullptr;
  // Without a name (the kNone kind) or a box to hold the icon, the dialog stays as GTK built it.
  if (!name || !row || !GTK_IS_BOX(row)) return;
  const std::string symbolic = std::string(name) + "-symbolic";
  // The plain name comes first, so the symbolic one is used only when the theme lacks it. The
  // array has no null terminator, hence the explicit count of 2 in the next call.
  const char* names[] = {name, symbolic.c_str()};
  g_autoptr(GIcon) themed = g_themed_icon_new_from_names(const_cast<char**>(names), 2);
  GtkWidget* image = gtk_image_new_from_gicon(themed, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_name(image, "vela-message-icon");
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
  // Packing puts the image after the existing children; moving it to position 0 places it before
  // the text.
  gtk_box_reorder_child(GTK_BOX(row), image, 0);
  gtk_widget_show(image);
}

// The visible top-level window that has the focus, else any visible one: the box's parent.
GtkWindow* ActiveParent() {
  GtkWindow* fallback = nullptr;
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    // Popup windows such as menus and tooltips are also in the toplevel list and cannot serve as a
    // parent.
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
    if (gtk_window_is_active(w)) found = w;
    // Keeps the first visible window, used when none is active, for example while another program
    // has the focus. With no visible window the result is null.
    if (!fallback) fallback = w;
  }
  // Frees only the list cells; the windows in it are not owned here.
  g_list_free(list);
  return found ? found : fallback;
}

}  // namespace

platform::MessageResult GtkMessageBoxes::ShowMessage(const platform::MessageBoxRequest& request) {
  const bool yesNo = request.buttons == platform::MessageButtons::kYesNo;
  // The text goes through "%s" because this argument is a printf format: a message such as "50%
  // done" must not be read as one.
  GtkWidget* dialog = gtk_message_dialog_new(ActiveParent(), GTK_DIALOG_MODAL, MessageTypeOf(request.icon),
                                             yesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  ApplyStyleClass(dialog, style_);
  AddKindIcon(dialog, request.icon);
  if (yesNo) {
    // Any default other than kYes, including kOk, puts the default on No.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), request.defaultButton == platform::MessageResult::kYes
                                                            ? GTK_RESPONSE_YES
                                                            : GTK_RESPONSE_NO);
  }
  // Events and timers of the program keep running during this call, so other code may run before
  // it returns.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the box or pressing Escape gives neither Yes nor No as the response, and counts as No
  // here. A box with only OK returns kOk however it was closed.
  if (yesNo) return response == GTK_RESPONSE_YES ? platform::MessageResult::kYes : platform::MessageResult::kNo;
  return platform::MessageResult::kOk;
}

}  // namespace vela::gtk
