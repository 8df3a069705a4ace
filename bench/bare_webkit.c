/* The comparison point of the start-up benchmark: a bare WebKitGTK program that shows one
 * page (from disk, or from an address) in a 1024x768 window and prints the wall-clock time
 * (ms since the epoch) at which the page's DOMContentLoaded event fired, then keeps running
 * until its window closes. The time is taken in this (the UI) process when the page's
 * message arrives. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static void on_dom_loaded(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager;
  (void)result;
  (void)data;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  printf("dom-content-loaded %lld\n", (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bare_webkit <page.html or address>\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(manager, "dom");
  g_signal_connect(manager, "script-message-received::dom", G_CALLBACK(on_dom_loaded), NULL);
  /* Injected before the page's own scripts, so the listener sees the event as the page does. */
  WebKitUserScript* script = webkit_user_script_new(
      "document.addEventListener('DOMContentLoaded', function () {"
      " window.webkit.messageHandlers.dom.postMessage(1); });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare_webkit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  /* A path is shown as a file: page; an address (with "://") as it is. */
  gchar* uri = strstr(argv[1], "://") ? g_strdup(argv[1]) : g_filename_to_uri(argv[1], NULL, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
