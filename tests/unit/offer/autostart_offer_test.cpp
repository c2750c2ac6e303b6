/*
 * Checks the one-time offer to start at sign-in. It is made on main's first focus gain after the
 * page reports presence. It is recorded in a marker file and a preferences key before any answer,
 * and never made while either record exists. It is given up for the run when the configuration
 * folder cannot be resolved or created. The answer enables the login item only on yes.
 */
#include "main/autostart_prompt.h"

#include <gtest/gtest.h>
#include <mutex>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "main/autostart_prompt_state.h"
#include "main/presence.h"
#include "main/reactions.h"
#include "main/setup.h"
#include "main/sim_app.h"
#include "main/tray.h"
#include "pill/prefs.h"
#include "platform/sim.h"

namespace korvenwyld {
namespace {

namespace fs = std::filesystem;
namespace sim = platform::sim;
using testing_support::dispatch;

// Reads the whole file as bytes, or returns nullopt when it cannot be opened, so a missing file
// compares unequal to any content.
std::optional<std::string> file_content(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_prefs(const fs::path& folder, const DesktopPrefs& prefs) {
  fs::create_directories(folder);
  std::ofstream(folder / kPrefsFileName, std::ios::binary) << render_prefs(prefs);
}

void write_marker(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / kAutostartMarkerName, std::ios::binary) << "1";
}

// Sends a focus change to main; passing false sends a loss of focus.
void focus_main(platform::App& app, bool focused = true) {
  platform::WindowEvent event;
  event.kind = platform::WindowEventKind::Focused;
  event.focused = focused;
  sim::send_window_event(app, "main", event);
}

void report_presence(platform::App& app) {
  // Goes through the command handler, so it passes only on exactly one successful answer.
  ASSERT_TRUE(dispatch(app, "set-presence", {{"id", 7}, {"now", "Write report"}}).ok());
}

// After the setup step, with the configuration folder two levels below a folder that exists, so the
// offer has to create the missing parents.
struct OfferTest : testing_support::SimAppTest {
  fs::path folder;

  void SetUp() override {
    SimAppTest::SetUp();
    // The setup step's pool tasks read the folder too.
    std::lock_guard lock(world.mutex);
    folder = world.config_dir / "home" / "com.korvenwyld.app";
    world.config_dir = folder;
  }

  AutostartPromptState& prompt() { return *app.state<AutostartPromptState>(); }

  const platform::MenuItem& autostart_item() const {
    const platform::MenuItem* item = menu_item("autostart");
    EXPECT_NE(item, nullptr);
    return *item;
  }
};

TEST_F(OfferTest, TheFirstFocusAfterPresenceMakesTheOneOfferOfTheRun) {
  focus_main(app);
  EXPECT_TRUE(world.dialogs.empty());
  EXPECT_FALSE(prompt().prompted.load()) << "a focus before presence must not use up the attempt";

  // The page reports while the window already has focus: the offer waits for the next focus gain.
  report_presence(app);
  EXPECT_TRUE(world.dialogs.empty());
  focus_main(app, false);
  EXPECT_TRUE(world.dialogs.empty());

  focus_main(app);
  ASSERT_EQ(world.dialogs.size(), 1u);
  EXPECT_EQ(world.dialogs.front().dialog.title, "Korvenwyld");
  EXPECT_EQ(world.dialogs.front().dialog.message, "Start Korvenwyld when you sign in?");
  EXPECT_TRUE(prompt().prompted.load());

  // Recorded before any answer, so ignoring the dialog also counts as asked.
  EXPECT_EQ(file_content(folder / "autostart-asked"), "1");
  EXPECT_TRUE(read_app_prefs(app).autostartAsked);

  // Later focus gains and presence reports in the same run add no dialog.
  focus_main(app);
  report_presence(app);
  focus_main(app);
  EXPECT_EQ(world.dialogs.size(), 1u);
}

TEST_F(OfferTest, AnEarlierRecordKeepsTheDialogAway) {
  DesktopPrefs other_keys;
  other_keys.stopRemindersEnabled = true;
  other_keys.pillX = -40;
  DesktopPrefs asked;
  asked.autostartAsked = true;
  const struct {
    const char* name;
    bool marker;
    std::optional<DesktopPrefs> prefs;
  } cases[] = {
      {"marker, key false", true, other_keys},
      {"marker, no preferences file", true, std::nullopt},
      {"key true, no marker", false, asked},
  };
  // Each row starts from an empty folder. Either record alone suppresses the dialog; the key is
  // then set true with every other preference kept, and a missing marker is not created.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    if (c.marker) write_marker(folder);
    if (c.prefs) write_prefs(folder, *c.prefs);

    maybe_prompt_autostart_once(app);

    EXPECT_TRUE(world.dialogs.empty());
    DesktopPrefs expected = c.prefs.value_or(DesktopPrefs{});
    expected.autostartAsked = true;
    EXPECT_EQ(read_app_prefs(app), expected) << "only the key changes";
    EXPECT_EQ(fs::exists(folder / kAutostartMarkerName), c.marker);
  }
}

TEST_F(OfferTest, AFolderThatCannotBeResolvedOrCreatedEndsTheRunsOnlyAttempt) {
  // A plain file two levels above folder, so a config path under it cannot be created as
  // directories.
  const fs::path plain_file = folder.parent_path().parent_path() / "not-a-folder";
  std::ofstream(plain_file) << "x";
  const struct {
    const char* name;
    fs::path config_dir;
    int resolve_faults;
  } cases[] = {
      {"a parent is a file", plain_file / "com.korvenwyld.app", 0},
      {"the folder cannot be resolved", folder, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh app, since the attempt spent here cannot be reset within one run.
    platform::App run = sim::make_app();
    sim::World& run_world = sim::world(run);
    ASSERT_TRUE(setup_app(run, false).ok());
    {
      std::lock_guard lock(run_world.mutex);
      run_world.config_dir = c.config_dir;
    }
    report_presence(run);
    {
      std::lock_guard lock(run_world.mutex);
      // Injected after the presence report, so the failing lookup is the one made on focus.
      run_world.faults.config_dir = c.resolve_faults;
    }

    focus_main(run);
    EXPECT_TRUE(run_world.dialogs.empty());
    EXPECT_FALSE(fs::exists(folder)) << "nothing recorded";

    // Even with a usable folder, the attempt of this run is spent.
    {
      std::lock_guard lock(run_world.mutex);
      run_world.config_dir = folder;
    }
    focus_main(run);
    EXPECT_TRUE(run_world.dialogs.empty());
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(OfferTest, TheAnswerSetsTheLoginItemOnlyOnYes) {
  const struct {
    const char* name;
    bool agreed;
    bool enabled_before;
    int enable_faults;
    bool enabled_after;
  } cases[] = {
      {"yes", true, false, 0, true},
      {"yes while already enabled", true, true, 0, true},
      {"yes, but enabling fails", true, false, 1, false},
      {"no", false, false, 0, false},
      {"no while enabled", false, true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    world.login_item_enabled = c.enabled_before;
    world.faults.login_enable = c.enable_faults;
    // The tray shows the login item as it was before the offer.
    ASSERT_TRUE(refresh_tray(app, current_presence(app)).ok());
    ASSERT_EQ(autostart_item().checked, c.enabled_before);

    maybe_prompt_autostart_once(app);
    ASSERT_EQ(world.dialogs.size(), 1u);
    // After the answer, the tray switch matches the login item's actual state. A failed enable
    // leaves it unchecked, and no leaves an enabled item enabled.
    sim::answer_dialog(app, c.agreed);

    EXPECT_EQ(world.login_item_enabled, c.enabled_after);
    EXPECT_EQ(autostart_item().checked, c.enabled_after);
    EXPECT_TRUE(world.dialogs.empty());
  }
}

TEST(OfferAcrossRuns, OnceMadeItIsNeverMadeAgain) {
  // Named by process id and shared by both runs, so the second app reads what the first recorded.
  const fs::path folder = fs::temp_directory_path() / ("korvenwyld-offer-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    platform::App app = sim::make_app({.config_dir = folder});
    ASSERT_TRUE(setup_app(app, false).ok());
    report_presence(app);
    focus_main(app);
    EXPECT_EQ(sim::world(app).dialogs.size(), run == 0 ? 1u : 0u);
    sim::answer_dialog(app, false);
    // Ends the first run before the second app starts on the same folder.
    sim::end(app);
  }
  fs::remove_all(folder);
}

// Main is created directly, without setup_app, so no AutostartPromptState is registered and the
// focus handler must show no dialog.
TEST(OfferWithoutState, FocusBeforeTheSetupStepRegistersTheStateDoesNothing) {
  platform::App app = sim::make_app();
  platform::WindowOptions options;
  options.label = "main";
  platform::Result<platform::Window> main = app.create_window(options);
  ASSERT_TRUE(main.ok());
  platform::WindowEvent focused;
  focused.focused = true;
  on_main_window_event(app, main.value(), focused);
  EXPECT_TRUE(sim::world(app).dialogs.empty());
}

}  // namespace
}  // namespace korvenwyld
