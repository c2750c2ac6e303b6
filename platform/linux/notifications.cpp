// Desktop notifications through the freedesktop notification server on the session bus. A click on
// a notification's body is its "default" action, which the handler receives as "tap" on a thread
// of its own. The server is called directly rather than through libnotify, which cannot send that
// action without a label, and servers draw a labelled action as a button.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace platform::notifications {
namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
// How long the caller waits for Notify's answer; the answer is still taken after that.
constexpr std::chrono::seconds kAnswerDeadline{10};

using Handler = std::function<void(App&, const std::string& action)>;

struct ActionHandler {
  std::mutex mutex;
  Handler handler;
};

using AppRef = std::weak_ptr<AppImpl>;

// A notification shown and not closed yet: the server's connection that gave its id, and the app
// that showed it.
struct Open {
  std::string server;
  AppRef app;
};

// A click or close of a server's notification whose id was not known when it came. It follows
// Notify's answer on the bus, but the answer is taken on another thread, which may be slower.
struct Early {
  std::string server;
  uint32_t id = 0;
  std::optional<std::string> action;  // none for a close
};

// Enough for every signal that can come between an answer and its taking.
constexpr size_t kMostEarly = 64;

// The session bus, the open notifications by the server's id, and the signals kept while answers
// are awaited; for the process's whole life.
struct Shown {
  std::mutex mutex;
  GDBusConnection* bus = nullptr;
  std::map<uint32_t, Open> open;
  int awaited = 0;
  std::vector<Early> early;
};

Shown& shown() {
  static auto* state = new Shown;
  return *state;
}

void deliver_action(const AppRef& ref, const std::string& action) {
  auto impl = ref.lock();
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
  std::string name = action == "default" ? "tap" : action;
  // The answer is handled off the main thread, as a notification service's own thread would.
  (void)app.spawn_thread([app, handler, name]() mutable { handler(app, name); });
}

// The open notification with this id, when this server connection gave it: a server that restarts
// or is replaced numbers its notifications anew. The caller holds the lock of shown().
Open* open_from(const gchar* sender, uint32_t id) {
  auto found = shown().open.find(id);
  if (found == shown().open.end() || found->second.server != sender) return nullptr;
  return &found->second;
}

// Keeps a signal for a notification not known yet while an answer may still name it; the caller
// holds the lock of shown().
void keep_early(const gchar* sender, uint32_t id, std::optional<std::string> action) {
  if (shown().awaited > 0 && shown().early.size() < kMostEarly) shown().early.push_back({sender, id, action});
}

// ActionInvoked and NotificationClosed of the server, on the main thread.
void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer) {
  if (!sender) return;
  uint32_t id = 0;
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    AppRef ref;
    {
      std::lock_guard lock(shown().mutex);
      Open* open = open_from(sender, id);
      if (!open) {
        keep_early(sender, id, action);  // another program's, or ours not taken yet
        return;
      }
      ref = open->app;
    }
    deliver_action(ref, action);
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
    std::lock_guard lock(shown().mutex);
    if (open_from(sender, id))
      shown().open.erase(id);
    else
      keep_early(sender, id, std::nullopt);
  }
}

// Takes the answer to one awaited Notify, when it gave an id, and then the signals that came for
// that id before it was taken.
void take_answer(const char* server, std::optional<uint32_t> id, const AppRef& app) {
  std::vector<std::string> actions;
  {
    std::lock_guard lock(shown().mutex);
    auto& early = shown().early;
    bool open = id.has_value();
    for (auto it = early.begin(); id && it != early.end();) {
      if (it->server != server || it->id != *id) {
        ++it;
        continue;
      }
      if (it->action)
        actions.push_back(*it->action);
      else
        open = false;
      it = early.erase(it);
    }
    if (open) shown().open[*id] = Open{server, app};
    if (--shown().awaited == 0) early.clear();
  }
  for (const auto& action : actions) deliver_action(app, action);
}

// The session bus, listening to the server's signals from the first use on.
Result<GDBusConnection*> session_bus() {
  std::lock_guard lock(shown().mutex);
  if (shown().bus) return shown().bus;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error->message;
    g_error_free(error);
    return make_error("the notification service could not be started: " + message);
  }
  // Delivered on the main context, whichever thread shows the first notification.
  g_dbus_connection_signal_subscribe(bus, kServer, kServer, nullptr, kServerPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
  shown().bus = bus;
  return bus;
}

// Servers that read markup in the body would take "&", "<" and ">" as the start of markup.
bool server_reads_body_markup(GDBusConnection* bus) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kServer, kServerPath, kServer, "GetCapabilities", nullptr,
                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  bool found = false;
  GVariantIter* capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  for (const gchar* name = nullptr; g_variant_iter_loop(capabilities, "&s", &name);) {
    if (g_strcmp0(name, "body-markup") == 0) found = true;
  }
  g_variant_iter_free(capabilities);
  g_variant_unref(reply);
  return found;
}

std::string escape_markup(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Calls Notify and waits for the server's answer however late it comes (a server that goes away
// answers through the bus with an error); the notification it shows becomes clickable then.
Status send_notify(GDBusConnection* bus, GDBusMessage* call, const AppRef& app) {
  {
    std::lock_guard lock(shown().mutex);
    ++shown().awaited;
  }
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
      bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, G_MAXINT, nullptr, nullptr, &error);
  if (reply && g_dbus_message_to_gerror(reply, &error)) g_clear_object(&reply);
  if (!reply) {
    take_answer("", std::nullopt, app);
    std::string message = error->message;
    g_error_free(error);
    return make_error("the notification could not be shown: " + message);
  }
  GVariant* answer = g_dbus_message_get_body(reply);
  const gchar* server = g_dbus_message_get_sender(reply);
  if (!answer || !server || !g_variant_is_of_type(answer, G_VARIANT_TYPE("(u)"))) {
    take_answer("", std::nullopt, app);
    g_object_unref(reply);
    return make_error("the notification could not be shown: the notification server answered oddly");
  }
  uint32_t id = 0;
  g_variant_get(answer, "(u)", &id);
  take_answer(server, id, app);
  g_object_unref(reply);
  return {};
}

}  // namespace

Status notify(App& app, const std::string& title, const std::string& body) {
  for (const std::string* text : {&title, &body}) {
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
      return make_error("the notification text is not valid UTF-8");
    }
  }
  auto bus = session_bus();
  if (!bus) return bus.error();
  std::string shown_body = server_reads_body_markup(*bus) ? escape_markup(body) : body;

  // The body's action, without a label that a server would draw as a button.
  const gchar* actions[] = {"default", ""};
  GVariant* parameters = g_variant_new("(susss@as@a{sv}i)", app.context().config.product_name.c_str(), 0u, "",
                                       title.c_str(), shown_body.c_str(), g_variant_new_strv(actions, 2),
                                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
  // Sent as a message, so that the answer tells which connection of the server gave the id. A busy
  // server may answer after the caller has given up and still show the notification, so the answer
  // is awaited on a thread of its own that takes the id whenever it comes.
  GDBusMessage* call = g_dbus_message_new_method_call(kServer, kServerPath, kServer, "Notify");
  g_dbus_message_set_body(call, parameters);
  auto answer = std::make_shared<std::promise<Status>>();
  std::future<Status> answered = answer->get_future();
  Status started = app.spawn_thread([bus = *bus, call, answer, ref = AppRef(app.impl())] {
    answer->set_value(send_notify(bus, call, ref));
    g_object_unref(call);
  });
  if (!started) {
    g_object_unref(call);
    return started;
  }
  if (answered.wait_for(kAnswerDeadline) == std::future_status::timeout) {
    return make_error("the notification could not be shown: the notification server did not answer in time");
  }
  return answered.get();
}

Status on_action(App& app, Handler handler) {
  auto& state = app.manage<ActionHandler>();
  std::lock_guard lock(state.mutex);
  state.handler = std::move(handler);
  return {};
}

}  // namespace platform::notifications
