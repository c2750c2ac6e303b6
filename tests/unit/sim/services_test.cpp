// Clipboard, key synthesis, notifications, dialogs, the hotkey, the updater and the login item.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/sim.h"

namespace platform::sim {
namespace {

using namespace std::string_literals;

// Exercises the simulated platform services one at a time against the shared record that
// world(app) exposes. Each test makes a fresh app, arranges state or arms a counter in
// world(app).faults, calls the public service function, and checks both its result and what the
// record holds afterwards. A fault counter set to 1 fails the next call of its kind and is then
// spent, so the same call repeated succeeds. Desktop-side reactions such as notification clicks,
// dialog answers and hotkey presses are triggered through the sim helpers, and the tests check
// which thread the handlers run on.
TEST(Clipboard, TextsRoundTripByteForByteIncludingNul) {
  App app = make_app();
  auto clipboard = clipboard::open(app).value();
  // Reading before any write is a failure rather than an empty string, so "no text" stays distinct
  // from "empty text".
  EXPECT_FALSE(clipboard.read_text().ok()) << "no text yet";

  // The leading NUL survives only because of the s suffix; a plain char pointer would stop at it
  // and give an empty string.
  const std::string marker = "\0korvenwyld-grab:4242:1797411600000000000"s;
  // Covers embedded and trailing NULs, the empty string (which must read back as present), and
  // multibyte UTF-8.
  const std::string texts[] = {marker, "a\0b\0"s, "", "Grüße ✓"};
  for (const auto& text : texts) {
    ASSERT_TRUE(clipboard.write_text(text).ok());
    auto read = clipboard.read_text();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), text);
    EXPECT_EQ(read->size(), text.size());
  }

  // Clearing leaves no value at all, not an empty string, so a read after it fails just like one
  // before any write.
  ASSERT_TRUE(clipboard.clear().ok());
  EXPECT_FALSE(clipboard.read_text().ok());
  EXPECT_FALSE(world(app).clipboard.has_value());
}

TEST(Clipboard, InjectedFaultsRefuseOpeningAndWriting) {
  App app = make_app();
  world(app).clipboard = "previous";
  // Each counter is 1: the first open and the first write fail, and the second of each succeeds.
  world(app).faults.clipboard_open = 1;
  world(app).faults.clipboard_write = 1;
  EXPECT_FALSE(clipboard::open(app).ok());
  auto clipboard = clipboard::open(app).value();
  EXPECT_FALSE(clipboard.write_text("marker").ok());
  // A refused write leaves the earlier text in place.
  EXPECT_EQ(world(app).clipboard, "previous");
  EXPECT_TRUE(clipboard.write_text("marker").ok());
}

TEST(KeySynthesis, CopyKeystrokeReachesTheFrontApplicationAndHeldKeysAreReleased) {
  App app = make_app();
  int copies = 0;
  // The world calls this hook when it sees a copy keystroke, standing in for the front application
  // copying its selection.
  world(app).on_copy_keystroke = [&](World& w) {
    ++copies;
    w.clipboard = "selected";
  };
  {
    auto keys = keyboard::create(app).value();
    ASSERT_TRUE(keys.click(Key::C).ok());
    EXPECT_EQ(copies, 0) << "C alone is no copy";
    ASSERT_TRUE(keys.press(Key::Control).ok());
    ASSERT_TRUE(keys.click(Key::C).ok());
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(world(app).clipboard, "selected");
  }
  // Control was never released by the test; destroying the keyboard at the end of the block
  // released the held key and logged it.
  EXPECT_EQ(world(app).key_log,
            (std::vector<std::string>{"click C", "press Control", "click C", "release Control"}));

  // With synthesis unavailable, creating the keyboard fails, so no step can be attempted.
  world(app).key_synthesis_available = false;
  EXPECT_FALSE(keyboard::create(app).ok());
}

TEST(KeySynthesis, InjectedFaultsFailEachStep) {
  App app = make_app();
  world(app).faults.key_press = 1;
  world(app).faults.key_click = 1;
  world(app).faults.key_release = 1;
  auto keys = keyboard::create(app).value();
  EXPECT_FALSE(keys.press(Key::Control).ok());
  EXPECT_FALSE(keys.click(Key::C).ok());
  EXPECT_FALSE(keys.release(Key::Control).ok());
  // Failed steps leave no trace in the log.
  EXPECT_TRUE(world(app).key_log.empty());
}

TEST(Notifications, ShownOnesAreRecordedAndClicksRunOffTheMainThread) {
  App app = make_app();
  world(app).faults.notify = 1;
  EXPECT_FALSE(notifications::notify(app, "Time to stop", "5:30 pm").ok());
  // A failed notify records nothing.
  EXPECT_TRUE(world(app).notifications.empty());
  ASSERT_TRUE(notifications::notify(app, "Time to stop", "5:30 pm").ok());
  ASSERT_EQ(world(app).notifications.size(), 1u);
  EXPECT_EQ(world(app).notifications[0].title, "Time to stop");

  std::vector<std::string> actions;
  bool on_main = true;
  ASSERT_TRUE(notifications::on_action(app, [&](App& handler_app, const std::string& action) {
                on_main = handler_app.on_main_thread();
                // This sleep is in virtual time, so the action is not recorded until the test
                // moves time by a second.
                handler_app.sleep(std::chrono::seconds(1));
                actions.push_back(action);
              }).ok());
  click_notification(app, "tap");
  EXPECT_TRUE(actions.empty()) << "the click's thread waits for virtual time like any other";
  advance(app, std::chrono::seconds(1));
  EXPECT_EQ(actions, std::vector<std::string>{"tap"});
  // Unlike tray menu events, notification actions run off the main thread.
  EXPECT_FALSE(on_main);
}

TEST(Dialogs, AnswersGoToTheOldestDialogOnABackendThread) {
  App app = make_app();
  std::vector<std::string> answers;
  bool on_main = true;
  for (const char* name : {"first", "second"}) {
    // The name is captured by value because the callbacks run after the loop has moved on.
    dialogs::ask_yes_no(app, {"Korvenwyld", name}, [&, name](bool agreed) {
      on_main = app.on_main_thread();
      answers.push_back(std::string(name) + (agreed ? ": yes" : ": no"));
    });
  }
  // Both dialogs are pending at once; asking does not wait for an answer.
  ASSERT_EQ(world(app).dialogs.size(), 2u);
  EXPECT_EQ(world(app).dialogs.front().dialog.message, "first");
  answer_dialog(app, true);
  answer_dialog(app, false);
  // Answers go oldest first; the third finds no dialog left and adds nothing, so only two answers
  // are recorded.
  answer_dialog(app, true);
  EXPECT_EQ(answers, (std::vector<std::string>{"first: yes", "second: no"}));
  EXPECT_FALSE(on_main);
}

TEST(Hotkey, RegisteredHandlerReceivesPressesAndReleases) {
  App app = make_app();
  // The accelerator keeps its original spelling in text, which the handler checks on each press.
  auto accelerator = hotkey::parse("CommandOrControl+Shift+F").value();
  std::vector<HotkeyState> states;
  auto handler = [&](App&, const Accelerator& pressed, HotkeyState state) {
    EXPECT_EQ(pressed.text, "CommandOrControl+Shift+F");
    states.push_back(state);
  };
  world(app).faults.hotkey_register = 1;
  EXPECT_FALSE(hotkey::add_service(app, {accelerator}, handler).ok());
  // The failed registration left no handler, so this press reaches nothing.
  press_hotkey(app);
  EXPECT_TRUE(states.empty());
  ASSERT_TRUE(hotkey::add_service(app, {accelerator}, handler).ok());
  // press_hotkey defaults to a press; the release is sent explicitly.
  press_hotkey(app);
  press_hotkey(app, HotkeyState::Released);
  EXPECT_EQ(states, (std::vector{HotkeyState::Pressed, HotkeyState::Released}));
}

TEST(Updater, ChecksFindThePublishedUpdateAndInstallsAreCounted) {
  App app = make_app();
  auto updater = updater::get(app).value();
  auto none = updater.check();
  ASSERT_TRUE(none.ok());
  // Nothing published is a successful check holding an empty optional, not an error.
  EXPECT_FALSE(none->has_value());

  world(app).available_update = "0.2.0";
  auto found = updater.check().value();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->version(), "0.2.0");
  bool finished = false;
  ASSERT_TRUE(
      found->download_and_install([](size_t, std::optional<uint64_t>) {}, [&] { finished = true; }).ok());
  // finished is already set when download_and_install returns, so the simulated install completes
  // within the call.
  EXPECT_TRUE(finished);
  // Both checks count, including the one that found nothing.
  EXPECT_EQ(world(app).update_checks, 2);
  EXPECT_EQ(world(app).update_installs, 1);

  world(app).faults.updater = 1;
  world(app).faults.update_check = 1;
  // The updater fault blocks getting a new updater; the check fault separately blocks the one
  // already held.
  EXPECT_FALSE(updater::get(app).ok());
  EXPECT_FALSE(updater.check().ok());
  // The refused check is not counted.
  EXPECT_EQ(world(app).update_checks, 2);
}

TEST(LoginItem, QueriesAndChangesFollowTheRecordAndItsFaults) {
  App app = make_app();
  EXPECT_FALSE(login_item::is_enabled(app).value());
  world(app).faults.login_enable = 1;
  EXPECT_FALSE(login_item::enable(app).ok());
  // A refused enable leaves the record unchanged.
  EXPECT_FALSE(world(app).login_item_enabled);
  ASSERT_TRUE(login_item::enable(app).ok());
  EXPECT_TRUE(login_item::is_enabled(app).value());
  world(app).faults.login_query = 1;
  // The query fault only blocks reading; the record still says enabled.
  EXPECT_FALSE(login_item::is_enabled(app).ok());
  world(app).faults.login_disable = 1;
  EXPECT_FALSE(login_item::disable(app).ok());
  ASSERT_TRUE(login_item::disable(app).ok());
  EXPECT_FALSE(world(app).login_item_enabled);
}

TEST(Opener, OpensOnlyWebMailAndPhoneAddresses) {
  App app = make_app();
  // Accepted schemes are https, http, mailto and tel; loopback hosts are allowed.
  for (const char* url : {"https://example.com/a", "http://127.0.0.1/", "mailto:a@b.c", "tel:+100"}) {
    EXPECT_TRUE(opener::open_url(app, url).ok()) << url;
  }
  // Every other scheme is refused, including the one packaged pages are served from, and so is the
  // empty string.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "korvenwyld://localhost/x", ""}) {
    EXPECT_FALSE(opener::open_url(app, url).ok()) << url;
  }
  // Only the four accepted addresses are recorded.
  EXPECT_EQ(world(app).opened_urls.size(), 4u);
}

TEST(Process, ConfigFolderStderrAndExit) {
  App app = make_app();
  auto folder = app.app_config_dir();
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  // By default each app gets a freshly made, empty folder of its own.
  EXPECT_TRUE(std::filesystem::is_empty(*folder));
  EXPECT_NE(make_app().app_config_dir().value(), *folder) << "each app has its own";
  world(app).faults.config_dir = 1;
  EXPECT_FALSE(app.app_config_dir().ok());
  EXPECT_TRUE(app.app_config_dir().ok());

  Options given;
  // A folder given through Options is returned as given.
  given.config_dir = *folder / "nested" / "com.korvenwyld.app";
  App other = make_app(given);
  EXPECT_EQ(other.app_config_dir().value(), given.config_dir);
  end(other);
  // Ending the app with the given folder leaves the first app's folder in place.
  EXPECT_TRUE(std::filesystem::exists(*folder)) << "a given folder is not the app's to remove";

  app.write_stderr_line("[watchdog] reloading the main window: x");
  // exit only records the code; the test carries on and reads the record afterwards.
  app.exit(0);
  EXPECT_EQ(world(app).stderr_lines, std::vector<std::string>{"[watchdog] reloading the main window: x"});
  EXPECT_EQ(world(app).exit_code, 0);
}

}  // namespace
}  // namespace platform::sim
