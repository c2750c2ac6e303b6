// Yes/No message dialogs that do not block their caller: shown on the main thread, answered on a
// thread of their own.
#include <gtk/gtk.h>

#include "main_thread.h"
#include "platform/services.h"

namespace platform::dialogs {
namespace {

struct PendingAnswer {
  std::weak_ptr<AppImpl> app;
  std::function<void(bool agreed)> on_answer;
};

// Yes agrees; No, closing the dialog and every other ending count as No.
void on_response(GtkDialog* dialog, gint response, gpointer user_data) {
  auto* pending = static_cast<PendingAnswer*>(user_data);
  bool agreed = response == GTK_RESPONSE_YES;
  auto on_answer = std::move(pending->on_answer);
  auto impl = pending->app.lock();
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!impl || !on_answer) return;
  App app(impl);
  (void)app.spawn_thread([on_answer = std::move(on_answer), agreed] { on_answer(agreed); });
}

}  // namespace

void ask_yes_no(App& app, MessageDialog dialog, std::function<void(bool agreed)> on_answer) {
  auto* pending = new PendingAnswer{app.impl(), std::move(on_answer)};
  linux_backend::post_to_main([dialog = std::move(dialog), pending] {
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_YES_NO, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    g_signal_connect_data(
        widget, "response", G_CALLBACK(on_response), pending,
        [](gpointer data, GClosure*) { delete static_cast<PendingAnswer*>(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(widget));
  });
}

}  // namespace platform::dialogs
