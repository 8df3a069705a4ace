/*
 * Asks the user where to save a file, starting in the download folder, and copies the chosen path
 * into the result.
 */
#include "platform/gtk/GtkSaveFileDialog.h"

namespace vela::gtk {

platform::SaveFileResult RunSaveFileDialog(const platform::SaveFileRequest& request, GtkWindow* parent) {
  // A native chooser is not a widget that a parent destroys: this function owns the reference and
  // drops it at the end. A null button label selects the toolkit's default text.
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(request.caption.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                  request.acceptButton.empty() ? nullptr : request.acceptButton.c_str(),
                                  request.cancelButton.empty() ? nullptr : request.cancelButton.c_str());
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The download folder may be unset or no longer exist; the home folder then takes its place.
  const char* folder = downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir();
  if (folder) gtk_file_chooser_set_current_folder(files, folder);
  if (!request.suggestedName.empty()) gtk_file_chooser_set_current_name(files, request.suggestedName.c_str());
  platform::SaveFileResult result;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    g_autofree char* path = gtk_file_chooser_get_filename(files);
    // A null path leaves the result as it is after a cancel.
    if (path) result.path = path;
  }
  g_object_unref(chooser);
  return result;
}

}  // namespace vela::gtk
