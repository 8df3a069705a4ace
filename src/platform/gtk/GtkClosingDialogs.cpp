/*
 * Builds two modal dialogs, runs each in a nested main loop and hands the answer back as a plain
 * value. Both start from the same bare window, fill its content area and add one action button
 * that answers kChosen. Their signal handlers point at structs on the stack of the running
 * function, so each function follows a fixed order: run, read the widgets, disconnect the
 * handlers, destroy the dialog. Changing that order would read from dead widgets or leave handlers
 * with dangling data.
 */
#include "platform/gtk/GtkClosingDialogs.h"

#include "platform/gtk/GObjectPtr.h"
#include "platform/gtk/Styles.h"

namespace vela::gtk {

namespace {

// Positive on purpose: GTK's own responses, such as the one for the close box, are negative and so
// cannot be mistaken for the button.
constexpr gint kChosen = 1;

// A dialog window with only the close button, centred on `parent` (or the screen).
GtkWidget* NewDialog(const std::string& caption, GtkWindow* parent, const std::string& style) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
  // Centring on the parent relies on the transient link and on a window that is on screen, so a
  // null or hidden parent gets the centre of the screen instead.
  if (parent && gtk_widget_get_visible(GTK_WIDGET(parent))) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 12);
  ApplyStyleClass(dialog, style);
  return dialog;
}

// Returns a new reference that the caller has to release, or null when the bytes are empty or
// cannot be decoded. The loader works synchronously on the whole buffer.
GdkPixbuf* PixbufFromPng(const std::vector<uint8_t>& png) {
  if (png.empty()) return nullptr;
  GObjectPtr<GdkPixbufLoader> loader = GObjectPtr<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new());
  const bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closing happens even after a failed write, since a loader should be closed before its last
  // reference goes. It also ends the decoding, so truncated data may show up as an error only
  // here.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = ok && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // The pixbuf belongs to the loader, which is released on return; the extra reference keeps the
  // picture alive.
  return pixbuf ? static_cast<GdkPixbuf*>(g_object_ref(pixbuf)) : nullptr;
}

// Borrowed pointers for the "changed" handler, valid only while RunExitPasswordDialog is running.
struct PasswordState {
  const platform::ExitPasswordRequest* request;
  GtkWidget* ok;
};

void OnPasswordChanged(GtkEditable* entry, gpointer data) {
  auto* state = static_cast<PasswordState*>(data);
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  // Without an okEnabled callback the button stays enabled for every text. While it is
  // insensitive, Enter in the field does nothing either, because Enter works through the default
  // button.
  gtk_widget_set_sensitive(state->ok, !state->request->okEnabled || state->request->okEnabled(text));
}

}  // namespace

platform::ExitPasswordResult RunExitPasswordDialog(const platform::ExitPasswordRequest& request, GtkWindow* parent,
                                                   const std::string& style) {
  GtkWidget* dialog = NewDialog(request.caption, parent, style);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(area), 12);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* label = gtk_label_new(request.label.c_str());
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_entry_set_invisible_char(GTK_ENTRY(entry), '*');
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  // Enter in the field activates the default widget of the window, which is the OK button set
  // below.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(area), row, FALSE, FALSE, 0);

  GtkWidget* ok = gtk_button_new_with_label(request.okButton.c_str());
  gtk_button_set_relief(GTK_BUTTON(ok), GTK_RELIEF_NONE);
  gtk_widget_set_halign(ok, GTK_ALIGN_END);
  // The order matters here: the button must be allowed to be the default and must sit inside the
  // window before it can grab that role.
  gtk_widget_set_can_default(ok, TRUE);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), ok, kChosen);
  gtk_widget_grab_default(ok);

  PasswordState state{&request, ok};
  // The signal fires only on edits, so the first state of the button is set by a direct call.
  OnPasswordChanged(GTK_EDITABLE(entry), &state);  // empty at the start
  g_signal_connect(entry, "changed", G_CALLBACK(OnPasswordChanged), &state);

  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(entry);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));  // OK and the close box both end it
  // The text is owned by the entry and has to be read before the dialog is destroyed.
  platform::ExitPasswordResult result{gtk_entry_get_text(GTK_ENTRY(entry))};
  g_signal_handlers_disconnect_by_data(entry, &state);
  gtk_widget_destroy(dialog);
  return result;
}

platform::ClearBrowsingChoice RunClearBrowsingDataDialog(const platform::ClearBrowsingDataRequest& request,
                                                         GtkWindow* parent, const std::string& style) {
  GtkWidget* dialog = NewDialog(request.caption, parent, style);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(area), 10);

  GtkWidget* check = gtk_check_button_new_with_label(request.checkBox.c_str());
  gtk_box_pack_start(GTK_BOX(area), check, FALSE, FALSE, 0);
  GtkWidget* hint = gtk_label_new(request.hint.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(hint), 40);
  gtk_label_set_xalign(GTK_LABEL(hint), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(hint), GTK_STYLE_CLASS_DIM_LABEL);  // grey
  gtk_box_pack_start(GTK_BOX(area), hint, FALSE, FALSE, 0);

  GtkWidget* button = gtk_button_new_with_label(request.button.c_str());
  // Either picture may be null here. Both references live until the function returns, so they
  // outlast the dialog that uses them.
  GObjectPtr<GdkPixbuf> normal = GObjectPtr<GdkPixbuf>::Adopt(PixbufFromPng(request.buttonImage));
  GObjectPtr<GdkPixbuf> hot = GObjectPtr<GdkPixbuf>::Adopt(PixbufFromPng(request.buttonHotImage));
  // Without a usable picture the button falls back to a named icon of the desktop theme.
  GtkWidget* image = normal ? gtk_image_new_from_pixbuf(normal.get())
                            : gtk_image_new_from_icon_name("edit-clear", GTK_ICON_SIZE_LARGE_TOOLBAR);
  gtk_button_set_image(GTK_BUTTON(button), image);
  // GTK may otherwise hide images on buttons that also have a label, depending on the user's
  // settings.
  gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, kChosen);
  // Borrowed pointers for the two crossing handlers; the pixbufs stay owned by the smart pointers
  // above.
  struct Hover {
    GtkWidget* image;
    GdkPixbuf* normal;
    GdkPixbuf* hot;
  } hover{image, normal.get(), hot.get()};
  // Swapping needs both pictures: with only one of them the image stays as it was first set.
  if (normal && hot) {
    // Under the mouse the button shows its "hot" picture.
    g_signal_connect(button, "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Hover* h) -> gboolean {
                       gtk_image_set_from_pixbuf(GTK_IMAGE(h->image), h->hot);
                       // FALSE lets the button's own crossing handling run as well, for example
                       // its highlight.
                       return FALSE;
                     }),
                     &hover);
    g_signal_connect(button, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, Hover* h) -> gboolean {
                       gtk_image_set_from_pixbuf(GTK_IMAGE(h->image), h->normal);
                       return FALSE;
                     }),
                     &hover);
  }

  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(button);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  platform::ClearBrowsingChoice choice = platform::ClearBrowsingChoice::kNothing;
  // Any response other than kChosen leaves kNothing in place, even if the check box was ticked
  // before the dialog was closed.
  if (response == kChosen) {
    choice = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)) ? platform::ClearBrowsingChoice::kCacheAndPasswords
                                                                    : platform::ClearBrowsingChoice::kCache;
  }
  // Matches handlers by their data pointer, so it simply finds none when the pictures were missing
  // and nothing was connected.
  g_signal_handlers_disconnect_by_data(button, &hover);
  gtk_widget_destroy(dialog);
  return choice;
}

}  // namespace vela::gtk
