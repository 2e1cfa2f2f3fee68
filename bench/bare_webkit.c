/* The reference for the window figures: the least a WebKitGTK program does to
 * show the page. One GTK window of the window mode's title and fixed size with
 * one web view, the page loaded from its file as given (no bridge, so it starts
 * on the form), and nothing else: no state directory, no reaper, no module
 * loading, no bridge script.
 *
 *   bare_webkit <page.html>
 *
 * Runs until the window is closed; exits 1 when the page cannot be read or
 * there is no display. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

/* The window mode's title and size (src/app/window.h). */
#define TITLE "Morvik Pravel"
#define WIDTH 440
#define HEIGHT 660

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "uso: %s <pagina.html>\n", argv[0]);
    return 2;
  }
  gchar* page = NULL;
  GError* err = NULL;
  if (!g_file_get_contents(argv[1], &page, NULL, &err)) {
    fprintf(stderr, "%s\n", err->message);
    g_error_free(err);
    return 1;
  }
  if (!gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "nessun display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), TITLE);
  gtk_window_set_default_size(GTK_WINDOW(window), WIDTH, HEIGHT);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_widget_set_size_request(view, WIDTH, HEIGHT);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  g_free(page);
  return 0;
}
