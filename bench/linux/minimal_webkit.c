/* The least a WebKitGTK program does to show a page: one window with one web view on a local HTML
 * file. bench/startup.py times it against the real program on the same connection page.
 *
 * minimal_webkit [--no-accelerated-compositing] FILE: opens FILE (an absolute path) in a 1280 x 800
 * window titled "Korvenwyld"; closing the window ends the program. The flag sets the hardware
 * acceleration policy to "never", WebKit's cheapest way to draw a page. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gboolean accelerated = TRUE;
  if (argc == 3 && strcmp(argv[1], "--no-accelerated-compositing") == 0) {
    accelerated = FALSE;
    argv[1] = argv[2];
    argc = 2;
  }
  if (argc != 2 || !g_path_is_absolute(argv[1])) {
    g_printerr("usage: %s [--no-accelerated-compositing] ABSOLUTE-PATH-OF-HTML-FILE\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  GError* error = NULL;
  gchar* uri = g_filename_to_uri(argv[1], NULL, &error);
  if (!uri) {
    g_printerr("%s\n", error->message);
    g_error_free(error);
    return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Korvenwyld");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  if (!accelerated) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
