#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop_session.h"
#include "platform/services.h"

namespace desktop_test {
namespace {

using platform::Json;

// What the action handler received, from whichever thread it ran on.
struct Actions {
  std::mutex mutex;
  std::vector<std::string> names;
  std::atomic<int> count{0};
  std::atomic<bool> any_on_main{false};
};

std::shared_ptr<Actions> listen() {
  auto actions = std::make_shared<Actions>();
  EXPECT_TRUE(
      platform::notifications::on_action(app(), [actions](platform::App& app, const std::string& action) {
        if (app.on_main_thread()) actions->any_on_main = true;
        {
          std::lock_guard lock(actions->mutex);
          actions->names.push_back(action);
        }
        ++actions->count;
      }));
  return actions;
}

// The notifications the server has been asked to show since `from` events were recorded.
std::vector<Json> shown_since(size_t from) {
  std::vector<Json> shown;
  auto events = notification_events();
  for (size_t i = from; i < events.size(); ++i) {
    if (events[i]["event"] == "notify") shown.push_back(events[i]);
  }
  return shown;
}

TEST(Notifications, ReachTheServerWithTitleAndBodyAndNoButtons) {
  app();
  size_t from = notification_events().size();
  ASSERT_TRUE(
      platform::notifications::notify(app(), "Time to stop", "5:30 pm. Close the day when you're ready."));
  // The stop-reminder loop shows its notifications from a pool thread.
  std::thread([] {
    EXPECT_TRUE(
        platform::notifications::notify(app(), "30 minutes to your stop", "Time to start wrapping up."));
  }).join();
  ASSERT_TRUE(pump_until([&] { return shown_since(from).size() == 2; }));

  auto shown = shown_since(from);
  EXPECT_EQ(shown[0]["summary"], "Time to stop");
  EXPECT_EQ(shown[0]["body"], "5:30 pm. Close the day when you're ready.");
  EXPECT_EQ(shown[1]["summary"], "30 minutes to your stop");
  EXPECT_EQ(shown[1]["body"], "Time to start wrapping up.");
  for (const Json& n : shown) {
    EXPECT_EQ(n["app_name"], "Korvenwyld");
    // Actions come as key and label pairs; the only key is the body's, with no label that a
    // server would draw as a button.
    EXPECT_EQ(n["actions"], Json::array({"default", ""}));
  }
}

// Makes the server answer GetCapabilities with these, once it does.
void set_server_capabilities(const std::vector<std::string>& capabilities) {
  std::string list;
  for (const std::string& name : capabilities) list += (list.empty() ? "" : ",") + name;
  send_notification_command("capabilities " + list);
  ASSERT_TRUE(pump_until([&] {
    GVariant* answer = call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "GetCapabilities", nullptr, "(as)");
    if (!answer) return false;
    gchar** names = nullptr;
    g_variant_get(answer, "(^as)", &names);
    std::vector<std::string> answered(names, names + g_strv_length(names));
    g_strfreev(names);
    g_variant_unref(answer);
    return answered == capabilities;
  }));
}

TEST(Notifications, TextsShowAsWrittenWhetherOrNotTheServerReadsBodyMarkup) {
  app();
  const std::string title = "Fish & chips <b>";
  const std::string body = "Fish & chips <b>now</b> > later. Close the day when you're ready.";
  const struct {
    std::vector<std::string> capabilities;
    std::string sent_body;
  } cases[] = {
      {{"actions", "body", "body-markup"},
       "Fish &amp; chips &lt;b&gt;now&lt;/b&gt; &gt; later. Close the day when you're ready."},
      {{"actions", "body"}, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities.size());
    set_server_capabilities(c.capabilities);
    size_t from = notification_events().size();
    ASSERT_TRUE(platform::notifications::notify(app(), title, body));
    ASSERT_TRUE(pump_until([&] { return shown_since(from).size() == 1; }));
    EXPECT_EQ(shown_since(from)[0]["summary"], title);  // the title is never markup
    EXPECT_EQ(shown_since(from)[0]["body"], c.sent_body);
  }
}

TEST(Notifications, ABodyClickArrivesAsTapOffTheMainThread) {
  auto actions = listen();
  size_t from = notification_events().size();
  ASSERT_TRUE(platform::notifications::notify(app(), "30 minutes to your stop", "Write report"));
  ASSERT_TRUE(
      platform::notifications::notify(app(), "Time to stop", "5:30 pm. Close the day when you're ready."));
  ASSERT_TRUE(pump_until([&] { return shown_since(from).size() == 2; }));

  // The older notification is still alive and answers its click.
  send_notification_command("click " + shown_since(from)[0]["id"].dump() + " default");
  ASSERT_TRUE(pump_until([&] { return actions->count == 1; }));
  send_notification_command("click " + shown_since(from)[1]["id"].dump() + " default");
  ASSERT_TRUE(pump_until([&] { return actions->count == 2; }));

  std::lock_guard lock(actions->mutex);
  EXPECT_EQ(actions->names, (std::vector<std::string>{"tap", "tap"}));
  EXPECT_FALSE(actions->any_on_main);
}

TEST(Notifications, AServerThatAnswersLateStillGetsItsNotificationClicked) {
  auto actions = listen();
  send_notification_command("answer hold");
  set_server_capabilities({"actions", "body"});  // answered after the line before has been read
  size_t from = notification_events().size();

  // The caller is not held until a busy server answers; the server shows the notification later.
  std::atomic<bool> returned{false};
  platform::Status status;
  std::thread caller([&] {
    status =
        platform::notifications::notify(app(), "Time to stop", "5:30 pm. Close the day when you're ready.");
    returned = true;
  });
  const bool gave_up = pump_until([&] { return returned.load(); }, 60s);
  caller.join();
  ASSERT_TRUE(gave_up);
  EXPECT_FALSE(status);
  // The user clicks the moment it shows: the click follows the late answer on the bus at once.
  send_notification_command("answer id\nrelease\nclick last default");
  ASSERT_TRUE(pump_until([&] { return shown_since(from).size() == 1; }));
  ASSERT_TRUE(pump_until([&] { return actions->count == 1; }));
  std::lock_guard lock(actions->mutex);
  EXPECT_EQ(actions->names, (std::vector<std::string>{"tap"}));
}

// A second client of the session bus, as another program on the desktop would be.
struct OtherClient {
  GDBusConnection* connection = nullptr;

  OtherClient() {
    connection = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    EXPECT_NE(connection, nullptr);
  }
  ~OtherClient() {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }

  // ActionInvoked as the server would send it, to everyone or to this program alone.
  void click(uint32_t id, const std::string& action, bool to_this_program_only) {
    const char* destination = to_this_program_only ? g_dbus_connection_get_unique_name(bus()) : nullptr;
    EXPECT_TRUE(g_dbus_connection_emit_signal(connection, destination, "/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", "ActionInvoked",
                                              g_variant_new("(us)", id, action.c_str()), nullptr));
    EXPECT_TRUE(g_dbus_connection_flush_sync(connection, nullptr, nullptr));
  }

  // Takes the server's name, as a server that replaces the one before does.
  bool own_server_name() {
    constexpr uint32_t kDoNotQueue = 4;
    constexpr uint32_t kPrimaryOwner = 1;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    uint32_t answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer == kPrimaryOwner;
  }
};

TEST(Notifications, OnlyTheServerThatShowedANotificationCanClickIt) {
  auto actions = listen();
  size_t from = notification_events().size();
  ASSERT_TRUE(
      platform::notifications::notify(app(), "Time to stop", "5:30 pm. Close the day when you're ready."));
  ASSERT_TRUE(pump_until([&] { return shown_since(from).size() == 1; }));
  const uint32_t id = shown_since(from)[0]["id"].get<uint32_t>();

  {
    OtherClient other;
    other.click(id, "from-another-program", false);
    other.click(id, "from-another-program-to-us", true);
  }
  // The server goes and another takes its place; the id it clicks is one it never gave out.
  stop_notification_server();
  {
    OtherClient replacement;
    ASSERT_TRUE(replacement.own_server_name());
    ASSERT_TRUE(pump_until([&] {
      return name_owner("org.freedesktop.Notifications") ==
             g_dbus_connection_get_unique_name(replacement.connection);
    }));
    replacement.click(id, "from-the-next-server", false);
    replacement.click(id, "from-the-next-server-to-us", true);
  }
  // The click of the server that is back on a notification it showed comes after the others, and
  // is the only one that arrives.
  start_notification_server();
  from = notification_events().size();
  ASSERT_TRUE(platform::notifications::notify(app(), "30 minutes to your stop", "Write report"));
  ASSERT_TRUE(pump_until([&] { return shown_since(from).size() == 1; }));
  send_notification_command("click " + shown_since(from)[0]["id"].dump() + " default");
  ASSERT_TRUE(pump_until([&] { return actions->count >= 1; }));

  std::lock_guard lock(actions->mutex);
  EXPECT_EQ(actions->names, (std::vector<std::string>{"tap"}));
}

TEST(Notifications, FailuresAreErrorsNotCrashes) {
  app();
  EXPECT_FALSE(platform::notifications::notify(app(), "Time to stop", "\xc3("));

  stop_notification_server();
  auto status =
      platform::notifications::notify(app(), "Time to stop", "5:30 pm. Close the day when you're ready.");
  start_notification_server();
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("could not be shown"), std::string::npos) << status.error().message;

  // Once the bus has told this process that the server is back, notifications go through again.
  size_t from = notification_events().size();
  EXPECT_TRUE(
      pump_until([&] { return bool(platform::notifications::notify(app(), "Time to stop", "again")); }));
  EXPECT_TRUE(pump_until([&] { return shown_since(from).size() == 1; }));

  // A server that answers with an error, or with something other than an id.
  for (const char* answer : {"error", "odd"}) {
    SCOPED_TRACE(answer);
    send_notification_command(std::string("answer ") + answer);
    EXPECT_TRUE(pump_until([&] {
      status = platform::notifications::notify(app(), "Time to stop", "once more");
      return !status;
    }));
    EXPECT_NE(status.error().message.find("could not be shown"), std::string::npos) << status.error().message;
  }
  send_notification_command("answer id");
  EXPECT_TRUE(
      pump_until([&] { return bool(platform::notifications::notify(app(), "Time to stop", "and again")); }));
}

}  // namespace
}  // namespace desktop_test
