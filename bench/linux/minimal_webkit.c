/* The least a WebKitGTK program does to show a page: one window with one web view on a local HTML
 * file. bench/startup.py times it against the real program on the same connection page.
 *
 * minimal_webkit [--no-accelerated-compositing] [--answer-heartbeat] FILE: opens FILE (an absolute
 * path) in a 1280 x 800 window titled "Korvenwyld"; closing the window ends the program.
 * --no-accelerated-compositing sets the hardware acceleration policy to "never", WebKit's cheapest
 * way to draw a page. --answer-heartbeat gives every page a bare `__KORVENWYLD__.core.invoke` that
 * posts the command's name to a script message handler answering null at once, so that the stand-in
 * web application sends its heartbeat here as it does to the program: the engine's own cost of a
 * page that talks to its window. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean answer_null(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static WebKitUserContentManager* heartbeat_content(void) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::heartbeat", G_CALLBACK(answer_null), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "heartbeat", NULL);
  WebKitUserScript* script = webkit_user_script_new(
      "window.__KORVENWYLD__ = { core: { invoke: (name) => "
      "window.webkit.messageHandlers.heartbeat.postMessage(String(name)) } };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

int main(int argc, char** argv) {
  gboolean accelerated = TRUE;
  gboolean heartbeat = FALSE;
  const char* file = NULL;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--no-accelerated-compositing") == 0) {
      accelerated = FALSE;
    } else if (strcmp(argv[i], "--answer-heartbeat") == 0) {
      heartbeat = TRUE;
    } else if (!file) {
      file = argv[i];
    } else {
      file = NULL;
      break;
    }
  }
  if (!file || !g_path_is_absolute(file)) {
    g_printerr("usage: %s [--no-accelerated-compositing] [--answer-heartbeat] ABSOLUTE-PATH-OF-HTML-FILE\n",
               argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  GError* error = NULL;
  gchar* uri = g_filename_to_uri(file, NULL, &error);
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

  WebKitUserContentManager* content = heartbeat ? heartbeat_content() : NULL;
  GtkWidget* view = content ? webkit_web_view_new_with_user_content_manager(content) : webkit_web_view_new();
  if (content) g_object_unref(content);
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
