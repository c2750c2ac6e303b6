// Desktop notifications through libnotify. A click on a notification's body is the freedesktop
// "default" action, which the handler receives as "tap" on a thread of its own.
#include <libnotify/notify.h>

#include <cstring>
#include <functional>
#include <mutex>

#include "platform/services.h"

namespace platform::notifications {
namespace {

using Handler = std::function<void(App&, const std::string& action)>;

struct ActionHandler {
  std::mutex mutex;
  Handler handler;
};

// libnotify keeps process-wide state that it does not guard.
std::mutex libnotify_mutex;

using AppRef = std::weak_ptr<AppImpl>;

void on_clicked(NotifyNotification*, char* action, gpointer user_data) {
  auto impl = static_cast<AppRef*>(user_data)->lock();
  if (!impl) return;
  App app(impl);
  auto* state = app.state<ActionHandler>();
  if (!state) return;
  Handler handler;
  {
    std::lock_guard lock(state->mutex);
    handler = state->handler;
  }
  if (!handler) return;
  std::string name = std::strcmp(action, "default") == 0 ? "tap" : action;
  // The answer is handled off the main thread, as a notification service's own thread would.
  (void)app.spawn_thread([app, handler, name]() mutable { handler(app, name); });
}

// The notification stays alive until the server closes it, so that its click still arrives.
void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

}  // namespace

Status notify(App& app, const std::string& title, const std::string& body) {
  for (const std::string* text : {&title, &body}) {
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
      return make_error("the notification text is not valid UTF-8");
    }
  }
  std::lock_guard lock(libnotify_mutex);
  if (!notify_is_initted() && !notify_init(app.context().config.product_name.c_str())) {
    return make_error("the notification service could not be started");
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  notify_notification_add_action(notification, "default", "Open", on_clicked, new AppRef(app.impl()),
                                 [](gpointer data) { delete static_cast<AppRef*>(data); });
  g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    g_object_unref(notification);
    return make_error("the notification could not be shown: " + message);
  }
  return {};
}

Status on_action(App& app, Handler handler) {
  auto& state = app.manage<ActionHandler>();
  std::lock_guard lock(state.mutex);
  state.handler = std::move(handler);
  return {};
}

}  // namespace platform::notifications
