/*
 * Checks how window geometry is saved and restored. Pure tests cover the JSON text written and
 * read by format_window_states and parse_window_states, and the plan that plan_restore makes from
 * a saved state and a list of monitors. GTK tests then run the app with WindowStateService, which
 * writes .window-state.json under the config home when the run ends, and a later build applies
 * that file to windows by label. Labels listed as skipped are never saved. Because the window
 * manager applies each move, resize or maximize later, tests pump the event loop until the change
 * shows before reading geometry.
 */
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fixture.h"
#include "platform/json.h"
#include "window_internal.h"
#include "window_state.h"

namespace linux_core_test {
namespace {

using platform::LogicalSize;
using platform::PhysicalPosition;
using platform::linux_backend::format_window_states;
using platform::linux_backend::parse_window_states;
using platform::linux_backend::plan_restore;
using platform::linux_backend::SavedWindowState;
using platform::linux_backend::WindowStates;

// One monitor of 1280x800 whose work area is 30 pixels shorter, at scale 1.0.
const std::vector<platform::Monitor> kOneScreen = {{"", {0, 0, 1280, 800}, {0, 0, 1280, 770}, 1.0}};

SavedWindowState sample_state() {
  SavedWindowState state;
  state.position = {100, 60};
  state.size = {900, 640};
  state.visible = true;
  return state;
}

TEST(WindowStateFile, RoundTripsEveryField) {
  // Differs from the sample in every field, with a negative x and a fractional width.
  SavedWindowState other{{-20, 5}, {640.5, 480}, true, false, false, true};
  WindowStates states{{"main", sample_state()}, {"other", other}};
  EXPECT_EQ(parse_window_states(format_window_states(states)), states);
}

TEST(WindowStateFile, MalformedTextsAndEntriesAreLeftOut) {
  std::string good = R"("main":{"x":1,"y":2,"width":300,"height":200,"maximized":false,"visible":true,)"
                     R"("decorated":true,"fullscreen":false})";
  EXPECT_EQ(parse_window_states("{" + good + "}").size(), 1u);
  for (const std::string& text :
       std::vector<std::string>{"", "not json", "[]", "null", "{" + good, R"({"main":{"x":1}})"}) {
    EXPECT_TRUE(parse_window_states(text).empty()) << text;
  }
  // One broken entry leaves the others.
  for (std::string broken : {R"("x":"1")", R"("x":4294967296)", R"("width":-3)", R"("width":0)",
                             R"("height":1e9)", R"("visible":1)", R"("maximized":null)"}) {
    // Drops the 7 characters of "main": to keep only the entry's object text.
    std::string entry = good.substr(7);
    // Finds the key in the entry and replaces it up to the next comma or brace: "x":"1" takes the
    // place of "x":1.
    std::string key = broken.substr(0, broken.find(':'));
    size_t at = entry.find(key);
    size_t end = entry.find_first_of(",}", at);
    entry.replace(at, end - at, broken);
    // The broken entry sits beside the good one under "bad", and only "main" survives.
    auto states = parse_window_states("{" + good + ",\"bad\":" + entry + "}");
    EXPECT_EQ(states.size(), 1u) << entry;
    EXPECT_TRUE(states.count("main"));
  }
}

TEST(WindowStateRestore, AppliesWhatWasSavedAndOnlyAPositionOnAMonitor) {
  // With nothing saved, the plan only shows and focuses the window.
  auto nothing = plan_restore(nullptr, kOneScreen);
  EXPECT_TRUE(nothing.show_and_focus);
  EXPECT_FALSE(nothing.position || nothing.size || nothing.decorated || nothing.maximized);

  SavedWindowState saved = sample_state();
  saved.maximized = true;
  saved.decorated = false;
  auto plan = plan_restore(&saved, kOneScreen);
  EXPECT_EQ(plan.position, (PhysicalPosition{100, 60}));
  EXPECT_EQ(plan.size, (LogicalSize{900, 640}));
  EXPECT_EQ(plan.decorated, false);
  EXPECT_TRUE(plan.maximized);
  EXPECT_TRUE(plan.show_and_focus);

  // x=1280 is one past the right edge and -1 is left of it: the position is dropped but the size
  // is kept.
  for (PhysicalPosition off :
       {PhysicalPosition{1280, 10}, PhysicalPosition{-1, 10}, PhysicalPosition{5000, 5000}}) {
    saved.position = off;
    auto moved_away = plan_restore(&saved, kOneScreen);
    EXPECT_FALSE(moved_away.position) << off.x << "," << off.y;
    EXPECT_TRUE(moved_away.size);
  }
  // The same screen at twice the scale holds half the logical size: a size saved at scale 1 that
  // no longer fits gives way to the window's first size and place.
  struct Fit {
    double scale;
    LogicalSize size;
    bool kept;
  };
  // At scale 2 the work area of 1280x770 holds 640x385 logically; 641 wide or 386 high does not
  // fit, so size and position both go while maximized stays.
  for (const Fit& fit : {Fit{1.0, {1280, 770}, true}, Fit{2.0, {640, 385}, true}, Fit{2.0, {641, 300}, false},
                         Fit{2.0, {600, 386}, false}, Fit{2.0, {1280, 770}, false}}) {
    saved.position = {100, 60};
    saved.size = fit.size;
    const std::vector<platform::Monitor> screen = {{"", {0, 0, 1280, 800}, {0, 0, 1280, 770}, fit.scale}};
    auto plan = plan_restore(&saved, screen);
    EXPECT_EQ(plan.size.has_value(), fit.kept)
        << fit.scale << ": " << fit.size.width << "x" << fit.size.height;
    EXPECT_EQ(plan.position.has_value(), fit.kept) << fit.scale << ": " << fit.size.width;
    EXPECT_TRUE(plan.maximized);
  }
  saved.visible = false;
  EXPECT_FALSE(plan_restore(&saved, kOneScreen).show_and_focus);
  // With no monitors, no saved position can lie on one.
  EXPECT_FALSE(plan_restore(&saved, {}).position);
}

class WindowStateTest : public DesktopTest {
 protected:
  std::filesystem::path state_file() const {
    return config_home / "com.korvenwyld.app" / ".window-state.json";
  }

  // Windows labelled capture and now-pill are left out of the state file.
  platform::App build_with_state() {
    platform::WindowStateService service;
    service.skipped_labels = {"capture", "now-pill"};
    return build({service});
  }

  void write_state(const std::string& text) {
    std::filesystem::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << text;
  }

  platform::Json read_state() {
    std::ifstream in(state_file());
    return platform::Json::parse(in, nullptr, false);
  }
};

// False also when no GTK window stands behind the handle.
bool mapped(const platform::Window& window) {
  GtkWindow* gtk = platform::linux_backend::gtk_window_of(window);
  return gtk && gtk_widget_get_mapped(GTK_WIDGET(gtk));
}

// Places the window at (40, 50) in its normal size, then maximizes it.
void maximize_at_40_50(platform::Window& main) {
  // Each step waits for the window manager, and a width over 320 shows the maximized size has been
  // applied, since 320 is the normal width saved later.
  ASSERT_TRUE(pump_until([&] { return mapped(main); }));
  ASSERT_TRUE(main.set_position({40, 50}));
  ASSERT_TRUE(pump_until([&] { return *main.outer_position() == PhysicalPosition{40, 50}; }));
  ASSERT_TRUE(main.maximize());
  ASSERT_TRUE(pump_until([&] { return *main.is_maximized() && main.inner_size()->width > 320; }));
}

TEST_F(WindowStateTest, TheEndOfTheRunSavesWhatTheNextRunRestores) {
  {
    auto app = build_with_state();
    auto main = make_window(app, window_options("main"));
    // A skipped label, so it must be absent from the file.
    auto capture = make_window(app, window_options("capture"));
    ASSERT_TRUE(pump_until([&] { return mapped(main); }));
    ASSERT_TRUE(main.set_position({150, 130}));
    // Resized through GTK directly, as a user's drag would.
    gtk_window_resize(platform::linux_backend::gtk_window_of(main), 500, 350);
    ASSERT_TRUE(pump_until([&] {
      return *main.outer_position() == PhysicalPosition{150, 130} &&
             *main.inner_size() == LogicalSize{500, 350};
    }));
    app.exit(0);
    EXPECT_EQ(platform::run(app), 0);
  }
  platform::Json saved = read_state();
  ASSERT_TRUE(saved.is_object()) << saved;
  EXPECT_FALSE(saved.contains("capture"));
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_EQ(saved["main"]["x"], 150);
  EXPECT_EQ(saved["main"]["y"], 130);
  EXPECT_EQ(saved["main"]["width"], 500);
  EXPECT_EQ(saved["main"]["height"], 350);
  EXPECT_EQ(saved["main"]["visible"], true);
  EXPECT_EQ(saved["main"]["decorated"], true);
  EXPECT_EQ(saved["main"]["maximized"], false);

  // Created hidden, it is shown and focused because it was saved visible.
  auto app = build_with_state();
  // Created hidden; only the saved visible flag brings it on screen.
  auto main = make_window(app, window_options("main", false));
  EXPECT_TRUE(*main.is_visible());
  EXPECT_TRUE(pump_until([&] {
    return mapped(main) && *main.is_focused() && *main.outer_position() == PhysicalPosition{150, 130} &&
           *main.inner_size() == LogicalSize{500, 350};
  }));
}

TEST_F(WindowStateTest, APipeInPlaceOfTheFileIsNothingSavedAndIsReplacedAtTheEnd) {
  std::filesystem::create_directories(state_file().parent_path());
  // A reader opening a FIFO blocks until some writer opens it.
  ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0);
  {
    ::alarm(10);  // a reader waiting for the pipe's writer never returns
    auto app = build_with_state();
    ::alarm(0);
    auto main = make_window(app, window_options("main", false));
    EXPECT_TRUE(*main.is_visible());  // as with nothing saved
    app.exit(0);
    EXPECT_EQ(platform::run(app), 0);
  }
  // The end of the run wrote a real file where the pipe was.
  EXPECT_TRUE(read_state().contains("main"));
}

TEST_F(WindowStateTest, AMaximizedWindowKeepsItsEarlierGeometryAndComesBackMaximized) {
  {
    auto app = build_with_state();
    auto main = make_window(app, window_options("main"));
    ASSERT_NO_FATAL_FAILURE(maximize_at_40_50(main));
    app.exit(0);
    EXPECT_EQ(platform::run(app), 0);
  }
  platform::Json saved = read_state();
  EXPECT_EQ(saved["main"]["maximized"], true);
  EXPECT_EQ(saved["main"]["x"], 40);
  // The saved width is the normal one from before maximizing, not the maximized width.
  EXPECT_EQ(saved["main"]["width"], 320);

  auto app = build_with_state();
  auto main = make_window(app, window_options("main"));
  EXPECT_TRUE(pump_until([&] { return *main.is_maximized(); }));
}

// Closing the main window only hides it, and the run usually ends from the tray: the window manager
// forgets a withdrawn window's maximized state, and a window started hidden never got one. What the
// window had when last on screen is what the next run restores.
TEST_F(WindowStateTest, AHiddenWindowKeepsTheStateItLastHadOnScreen) {
  {
    auto app = build_with_state();
    auto main = make_window(app, window_options("main"));
    ASSERT_NO_FATAL_FAILURE(maximize_at_40_50(main));
    ASSERT_TRUE(main.hide());
    // The window manager drops the state of the window it no longer shows.
    ASSERT_TRUE(pump_until([&] { return !mapped(main) && !*main.is_maximized(); }));
    app.exit(0);
    EXPECT_EQ(platform::run(app), 0);
  }
  platform::Json saved = read_state();
  EXPECT_EQ(saved["main"]["maximized"], true) << saved;
  EXPECT_EQ(saved["main"]["x"], 40) << saved;
  EXPECT_EQ(saved["main"]["y"], 50) << saved;
  EXPECT_EQ(saved["main"]["width"], 320) << saved;
  EXPECT_EQ(saved["main"]["visible"], false) << saved;

  // Shown by its saved state and hidden at once, as a start at sign-in does, it was never on screen.
  {
    auto app = build_with_state();
    // Saved visible, it is shown by the state and hidden at once, never mapped, so the file must
    // stay as saved.
    auto main = make_window(app, window_options("main", false));
    ASSERT_TRUE(main.hide());
    app.exit(0);
    EXPECT_EQ(platform::run(app), 0);
  }
  EXPECT_EQ(read_state(), saved);

  // With nothing saved before, it has no state to keep: the next run places it as a first run does.
  std::filesystem::remove(state_file());
  {
    auto app = build_with_state();
    auto main = make_window(app, window_options("main", false));
    ASSERT_TRUE(main.hide());
    app.exit(0);
    EXPECT_EQ(platform::run(app), 0);
  }
  EXPECT_FALSE(read_state().contains("main")) << read_state();
}

TEST_F(WindowStateTest, ASavedStateIsAppliedOnlyAsFarAsItFits) {
  struct Case {
    const char* what;
    std::string file;
    bool created_visible;
    bool visible_after;
  };
  // Both hidden and entirely off the 1280x800 screen.
  const std::string hidden_off_screen =
      R"({"main":{"x":5000,"y":5000,"width":400,"height":300,"maximized":false,"visible":false,)"
      R"("decorated":true,"fullscreen":false}})";
  for (const Case& c : {Case{"malformed file", "{broken", false, true},
                        Case{"saved hidden, created hidden", hidden_off_screen, false, false},
                        Case{"saved hidden, created visible", hidden_off_screen, true, true}}) {
    write_state(c.file);
    auto app = build_with_state();
    auto window = make_window(app, window_options("main", c.created_visible));
    EXPECT_EQ(*window.is_visible(), c.visible_after) << c.what;
    if (c.visible_after) {
      EXPECT_TRUE(pump_until([&] { return mapped(window); })) << c.what;
      PhysicalPosition at = *window.outer_position();
      // Wherever it was saved, a shown window must land on the screen.
      EXPECT_TRUE(at.x < 1280 && at.y < 800) << c.what << ": " << at.x << "," << at.y;
    }
    // Closed so each case starts with a new window.
    ASSERT_TRUE(window.close());
  }
}

TEST_F(WindowStateTest, ASavedSizeWhosePlaceIsGoneIsCentredOnThePrimaryMonitor) {
  for (bool maximized : {false, true}) {
    write_state(R"({"main":{"x":5000,"y":5000,"width":400,"height":300,"maximized":)" +
                std::string(maximized ? "true" : "false") +
                R"(,"visible":true,"decorated":true,"fullscreen":false}})");
    PhysicalPosition centred;
    {
      auto app = build_with_state();
      auto options = window_options("main");
      options.centered = true;
      auto main = make_window(app, options);
      auto primary = app.primary_monitor();
      ASSERT_TRUE(primary && *primary);
      const platform::PhysicalRect area = (*primary)->work_area;
      // The centre of the work area for a 400x300 window: a work area of 0,0,1280,770 gives (440,
      // 235).
      centred = {area.x + (area.width - 400) / 2, area.y + (area.height - 300) / 2};
      EXPECT_TRUE(pump_until([&] {
        return mapped(main) && *main.is_maximized() == maximized &&
               (maximized ||
                (*main.inner_size() == LogicalSize{400, 300} && *main.outer_position() == centred));
      })) << maximized
          << ": " << main.outer_position()->x << "," << main.outer_position()->y;
      app.exit(0);
      EXPECT_EQ(platform::run(app), 0);
    }
    // Unmaximized, the window comes back to the middle, not to where it stood before being centred.
    platform::Json saved = read_state();
    EXPECT_EQ(saved["main"]["x"], centred.x) << maximized;
    EXPECT_EQ(saved["main"]["y"], centred.y) << maximized;
  }
}

}  // namespace
}  // namespace linux_core_test
