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
}

}  // namespace
}  // namespace desktop_test
