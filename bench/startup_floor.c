/* The smallest WebKitGTK program that opens a window and loads a blank page:
 * the floor the host's start-up is compared with. Prints a line when the
 * page's DOMContentLoaded fires, exactly as the host does under the probe. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_ready(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m;
  (void)r;
  (void)d;
  puts("DOMContentLoaded");
  fflush(stdout);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "startupProbe");
  g_signal_connect(content, "script-message-received::startupProbe", G_CALLBACK(on_ready), NULL);
  WebKitUserScript *probe = webkit_user_script_new(
      "document.addEventListener('DOMContentLoaded', () => "
      "window.webkit.messageHandlers.startupProbe.postMessage(''));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, probe);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 650);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>blank</title>", NULL);
  gtk_main();
  return 0;
}
