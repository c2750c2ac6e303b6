/*
 * Drives capture_selection_impl against the simulated platform. Each test sets up the sim World's
 * clipboard, selection, front window, held keys and faults, then runs one capture. It checks the
 * returned SelectionCapture and what the capture left behind: the clipboard, the logged
 * keystrokes, the stderr lines and the virtual time it blocked. The LastCapture and
 * SharedClipboard states stay on the app between captures, so tests reset, seed or poison them
 * first. The blocked times recur throughout: 200 ms when no copy keystroke is sent, 380 ms when
 * the copy shows on the first read, and 730 ms when a second read follows.
 */
#include "main/selection_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "platform/sim.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using testing_support::kCopyKeystroke;
using testing_support::repeat;
using testing_support::virtual_time_of;
using SelectionCaptureTest = testing_support::CaptureTest;

// This is the single stderr line expected when the keystroke cannot be synthesised; tests compare
// the whole vector, so it must appear exactly once.
constexpr char kUnavailableLine[] =
    "[korvenwyld] capture-selection: key simulation unavailable; opening blank capture";

// Crosses "earlier clipboard text or none" with "selection or none". Afterwards the earlier text
// is back if there was one; otherwise the copied selection stays, or the clipboard stays empty.
TEST_F(SelectionCaptureTest, TheClipboardHoldsTheUserTextAgainOrTheCaptureOrNothing) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> selection;
    std::optional<std::string> after;
    // This is the virtual time capture_selection_impl is expected to block for this case.
    std::chrono::milliseconds blocked;
  };
  // Take the second case: with no earlier text there is nothing to write back, so the copied "S"
  // stays on the clipboard.
  const Case cases[] = {
      {"T", "S", "T", 380ms},
      {std::nullopt, "S", "S", 380ms},
      {"T", std::nullopt, "T", 730ms},  // nothing selected: the marker stays, a second read follows
      {std::nullopt, std::nullopt, std::nullopt, 730ms},
  };
  for (const Case& c : cases) {
    // The trace labels every failure with the case, since one loop runs all four.
    SCOPED_TRACE(c.before.value_or("<no text>") + " / " + c.selection.value_or("<nothing>"));
    world.clipboard = c.before;
    // The log is cleared per case because each case compares it to exactly one copy keystroke.
    world.key_log.clear();
    select(c.selection);
    SelectionCapture capture;
    // virtual_time_of reports the simulated time that passes while the lambda runs.
    EXPECT_EQ(virtual_time_of(app, [&] { capture = capture_selection_impl(app); }), c.blocked);
    EXPECT_EQ(capture.text, c.selection);
    EXPECT_EQ(capture.hadSelection, c.selection.has_value());
    EXPECT_EQ(world.clipboard, c.after);
    EXPECT_EQ(world.key_log, kCopyKeystroke);
    EXPECT_TRUE(world.stderr_lines.empty());
  }
}

// Checks the marker the capture places on the clipboard before the copy. It is a NUL byte,
// "korvenwyld-grab:", the process id and the system time count, read at the moment the keystroke
// arrives.
TEST_F(SelectionCaptureTest, TheMarkerIsOnTheClipboardWhenTheKeystrokeArrives) {
  // The stamp is the system time 200 ms on, matching the 200 ms the capture waits before sending
  // the keystroke.
  const auto since_epoch = app.system_time_since_epoch() + 200ms;
  std::optional<std::string> seen;
  // The hook runs when the keystroke lands, before the simulated copy replaces the clipboard, so
  // it sees the marker.
  world.on_copy_keystroke = [&seen](sim::World& w) { seen = w.clipboard; };
  (void)capture_selection_impl(app);
  // For example, process id 4242 and a count of 5 give "\0korvenwyld-grab:4242:5".
  const std::string expected = std::string(1, '\0') + "korvenwyld-grab:" + std::to_string(app.process_id()) +
                               ":" + std::to_string(since_epoch.count());
  EXPECT_EQ(seen, expected);
}

// With the clock set before the epoch, the marker's time count is zero rather than negative.
TEST(SelectionCaptureClock, BeforeTheEpochTheMarkerCountsZeroNanoseconds) {
  sim::Options options;
  options.local_time = {1969, 12, 31, 23, 0, 0};
  platform::App app = sim::make_app(options);
  sim::World& world = sim::world(app);
  // Without the fixture, this test registers the two app states by hand.
  app.manage<SharedClipboard>();
  app.manage<LastCapture>();
  std::optional<std::string> seen;
  world.on_copy_keystroke = [&seen](sim::World& w) { seen = w.clipboard; };
  (void)capture_selection_impl(app);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->ends_with(":" + std::to_string(app.process_id()) + ":0")) << *seen;
}

// Here the copy lands 250 ms after the keystroke, too late for the first read, which still finds
// the marker. The second read at 730 ms takes "late", and the earlier "T" is written back.
TEST_F(SelectionCaptureTest, ACopyThatArrivesLateIsTakenByTheSecondRead) {
  world.clipboard = "T";
  world.on_copy_keystroke = [this](sim::World&) {
    // The spawned task takes world.mutex before touching the clipboard, as the keys-up tasks below
    // do.
    app.spawn_after(250ms, [this] {
      std::lock_guard lock(world.mutex);
      world.clipboard = "late";
    });
  };
  SelectionCapture capture;
  EXPECT_EQ(virtual_time_of(app, [&] { capture = capture_selection_impl(app); }), 730ms);
  EXPECT_EQ(capture.text, "late");
  EXPECT_EQ(world.clipboard, "T");
}

// A copy that empties the text clipboard removes the marker too. The capture gets no text and does
// not wait for a second read (380 ms), and "T" is restored.
TEST_F(SelectionCaptureTest, ACopyOfSomethingOtherThanTextCapturesNothing) {
  world.clipboard = "T";
  world.on_copy_keystroke = [](sim::World& w) { w.clipboard.reset(); };
  SelectionCapture capture;
  EXPECT_EQ(virtual_time_of(app, [&] { capture = capture_selection_impl(app); }), 380ms);
  EXPECT_FALSE(capture.text);
  EXPECT_EQ(world.clipboard, "T");
}

// Tries four ways of breaking key synthesis, each with and without earlier text. Every time the
// capture returns blank after 200 ms with the source fields still filled, leaves the clipboard and
// LastCapture as they were, and logs one line.
TEST_F(SelectionCaptureTest, WithoutKeySynthesisTheCaptureIsBlankAndSaysSoOnce) {
  struct Case {
    const char* name;
    // Captureless lambdas in the table convert to this plain function pointer.
    void (*break_synthesis)(sim::World&);
  };
  const Case cases[] = {
      {"no permission", [](sim::World& w) { w.key_synthesis_available = false; }},
      {"press fails", [](sim::World& w) { w.faults.key_press = 1; }},
      {"click fails", [](sim::World& w) { w.faults.key_click = 1; }},
      {"release fails", [](sim::World& w) { w.faults.key_release = 1; }},
  };
  for (const Case& c : cases) {
    for (const std::optional<std::string>& before :
         {std::optional<std::string>("T"), std::optional<std::string>()}) {
      SCOPED_TRACE(std::string(c.name) + " / " + before.value_or("<no text>"));
      // LastCapture is seeded with "S" to show that a blank capture neither reports a duplicate
      // nor overwrites it.
      app.state<LastCapture>()->with([](auto& last) { last = "S"; });
      // Synthesis is turned back on here because the previous case may have switched it off.
      world.key_synthesis_available = true;
      world.stderr_lines.clear();
      world.clipboard = before;
      c.break_synthesis(world);
      select("S");
      SelectionCapture capture;
      EXPECT_EQ(virtual_time_of(app, [&] { capture = capture_selection_impl(app); }), 200ms);
      EXPECT_FALSE(capture.text);
      EXPECT_FALSE(capture.truncated);
      EXPECT_FALSE(capture.hadSelection);
      EXPECT_FALSE(capture.duplicate);
      EXPECT_EQ(capture.sourceApp, "Notes");
      EXPECT_EQ(capture.sourceTitle, "Report 1");
      EXPECT_EQ(world.clipboard, before);
      EXPECT_EQ(world.stderr_lines, std::vector<std::string>{kUnavailableLine});
      EXPECT_EQ(last_capture(), "S");
    }
  }
}

// When the click fails after Control is pressed, Control is still released, and no C key appears
// in the log.
TEST_F(SelectionCaptureTest, ADiscardedSynthesiserLetsGoOfControl) {
  world.faults.key_click = 1;
  (void)capture_selection_impl(app);
  EXPECT_EQ(world.key_log, (std::vector<std::string>{"press Control", "release Control"}));
}

// The 2000 limit counts characters, not bytes, and the text is kept whole. "é" is 2 bytes, so 2000
// of them are 4000 bytes and not truncated. 2001 four-byte emoji are truncated.
TEST_F(SelectionCaptureTest, MoreThan2000CharactersAreMarkedTruncatedAndKeptWhole) {
  struct Case {
    std::string text;
    bool truncated;
  };
  const Case cases[] = {
      {repeat("a", 2000), false},
      {repeat("a", 2001), true},
      {repeat("\u00E9", 2000), false},  // 4000 bytes, 2000 characters
      {repeat("\U0001F600", 2001), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    select(c.text);
    const SelectionCapture capture = capture_selection_impl(app);
    EXPECT_EQ(capture.text, c.text);
    EXPECT_EQ(capture.truncated, c.truncated);
  }
}

// Only a repeat of the previous captured text is a duplicate. A capture with nothing selected
// leaves that text in place, and the comparison is case-sensitive ("A" then "a").
TEST_F(SelectionCaptureTest, OnlyTheLastCapturedTextCountsAsADuplicate) {
  struct Case {
    std::vector<std::optional<std::string>> selections;
    std::vector<bool> duplicates;
  };
  const Case cases[] = {
      {{"A", "A"}, {false, true}},
      {{"A", std::nullopt, "A"}, {false, false, true}},
      {{"A", "B", "A"}, {false, false, false}},
      {{"A", "a"}, {false, false}},
  };
  for (const Case& c : cases) {
    // Each case starts with no remembered text.
    app.state<LastCapture>()->with([](auto& last) { last.reset(); });
    std::vector<bool> duplicates;
    for (const std::optional<std::string>& selection : c.selections) {
      select(selection);
      duplicates.push_back(capture_selection_impl(app).duplicate);
    }
    EXPECT_EQ(duplicates, c.duplicates);
  }
}

// With LastCapture poisoned, the capture still returns its text but reports no duplicate and
// leaves the stored "A" unchanged.
TEST_F(SelectionCaptureTest, APoisonedLastCaptureGivesNoDuplicateAndStaysAsItWas) {
  app.state<LastCapture>()->with([](auto& last) { last = "A"; });
  app.state<LastCapture>()->poison();
  select("A");
  const SelectionCapture capture = capture_selection_impl(app);
  EXPECT_EQ(capture.text, "A");
  EXPECT_FALSE(capture.duplicate);
  // A plain with() cannot be used here because the state is poisoned, so the read goes through
  // with_even_if_poisoned.
  EXPECT_EQ(app.state<LastCapture>()->with_even_if_poisoned([](auto& last) { return last; }), "A");
}

// Source fields are cut by characters. 201 two-byte "ж" become 200. The title of 150 emoji plus 51
// "t" (201 characters) loses one "t". A name of exactly 200 is kept as is.
TEST_F(SelectionCaptureTest, SourceFieldsKeepTheirFirst200Characters) {
  const std::string long_name = repeat("\u0436", 201);
  const std::string long_title = repeat("\U0001F600", 150) + repeat("t", 51);
  world.front_window = platform::FrontWindow{long_name, long_title};
  const SelectionCapture capture = capture_selection_impl(app);
  EXPECT_EQ(capture.sourceApp, repeat("\u0436", 200));
  EXPECT_EQ(capture.sourceTitle, repeat("\U0001F600", 150) + repeat("t", 50));

  world.front_window = platform::FrontWindow{repeat("n", 200), ""};
  EXPECT_EQ(capture_selection_impl(app).sourceApp, repeat("n", 200));
}

// When the front-window query fails, the source fields are empty strings and the capture goes
// ahead.
TEST_F(SelectionCaptureTest, AFailedFrontWindowQueryLeavesTheSourceEmptyAndCaptures) {
  world.front_window.reset();
  select("S");
  const SelectionCapture capture = capture_selection_impl(app);
  EXPECT_EQ(capture.sourceApp, "");
  EXPECT_EQ(capture.sourceTitle, "");
  EXPECT_EQ(capture.text, "S");
}

// A fault count of 1000 makes every clipboard open fail, so no text is read, yet the keystroke is
// still sent.
TEST_F(SelectionCaptureTest, AClipboardThatCannotBeOpenedGivesNoTextButStillSendsTheKeystroke) {
  world.clipboard = "T";
  world.faults.clipboard_open = 1000;
  select("S");
  SelectionCapture capture;
  EXPECT_EQ(virtual_time_of(app, [&] { capture = capture_selection_impl(app); }), 380ms);
  EXPECT_FALSE(capture.text);
  EXPECT_FALSE(capture.hadSelection);
  EXPECT_EQ(world.key_log, kCopyKeystroke);
  EXPECT_EQ(world.clipboard, "S");  // what the front application copied; nothing could restore it
}

// The failed open is retried later. After the capture, SharedClipboard holds a handle again.
TEST_F(SelectionCaptureTest, AFailedOpenIsTriedAgainAtTheNextUse) {
  world.clipboard = "T";
  world.faults.clipboard_open = 1;  // the first read of the clipboard finds no handle
  select("S");
  const SelectionCapture capture = capture_selection_impl(app);
  EXPECT_EQ(capture.text, "S");
  EXPECT_EQ(world.clipboard, "S");  // no text was read before the capture, so the capture stays
  // with() returns an optional result, and value() unwraps it, then has_value checks the stored
  // handle.
  EXPECT_TRUE(app.state<SharedClipboard>()->with([](auto& handle) { return handle.has_value(); }).value());
}

// A poisoned SharedClipboard lock does not stop the capture: it reads "S" and restores "T".
TEST_F(SelectionCaptureTest, APoisonedClipboardLockIsUsedAsIfSound) {
  app.state<SharedClipboard>()->poison();
  world.clipboard = "T";
  select("S");
  EXPECT_EQ(capture_selection_impl(app).text, "S");
  EXPECT_EQ(world.clipboard, "T");
}

// With the shortcut keys still down, the keystroke waits past the first 200 ms until they are
// released, for at most 2 s more. Release at 600 ms sends it at 600 ms, and release at 150 ms
// sends it at 200 ms.
TEST_F(SelectionCaptureTest, TheCopyKeystrokeWaitsForTheUserToLetGoOfTheKeysWithinALimit) {
  struct Case {
    std::optional<std::chrono::milliseconds> keys_up_after;  // from the start; never when absent
    std::chrono::milliseconds keystroke_at;
  };
  const Case cases[] = {
      {std::nullopt, 2200ms},  // held on: 200 ms, then at most 2 s more
      {600ms, 600ms},          // the chord held 600 ms
      {150ms, 200ms},          // up before the first wait is over: no delay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keystroke_at.count());
    world.keys_held = true;
    if (c.keys_up_after) {
      app.spawn_after(*c.keys_up_after, [this] {
        std::lock_guard lock(world.mutex);
        world.keys_held = false;
      });
    }
    world.clipboard = "T";
    const platform::Instant start = app.monotonic_now();
    std::optional<platform::Instant> copied_at;
    world.on_copy_keystroke = [&](sim::World& w) {
      copied_at = app.monotonic_now();
      w.clipboard = "S";
    };
    const SelectionCapture capture = capture_selection_impl(app);
    ASSERT_TRUE(copied_at);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*copied_at - start), c.keystroke_at);
    EXPECT_EQ(capture.text, "S");
    EXPECT_EQ(world.clipboard, "T");
    // This puts 3 s of simulated time between cases, longer than the 2.2 s the longest wait takes.
    sim::advance(app, 3s);
  }
}

// For terminal window classes, matched in any case as "KITTY" shows, the capture reads the
// window's selected text instead of sending Control+C. It takes 200 ms and leaves the clipboard
// alone.
TEST_F(SelectionCaptureTest, ATerminalInFrontGivesItsSelectionWithoutACopyKeystroke) {
  struct Case {
    std::string window_class;
    std::optional<std::string> selected;
  };
  const Case cases[] = {
      {"XTerm", "ls -la /tmp"},
      {"gnome-terminal-server", "make test"},
      {"KITTY", std::nullopt},  // nothing selected there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_class);
    world.front_window = platform::FrontWindow{c.window_class, "user@host: ~"};
    world.selected_text = c.selected;
    world.clipboard = "T";
    world.key_log.clear();
    select("copied");
    SelectionCapture capture;
    EXPECT_EQ(virtual_time_of(app, [&] { capture = capture_selection_impl(app); }), 200ms);
    EXPECT_EQ(capture.text, c.selected);
    EXPECT_EQ(capture.hadSelection, c.selected.has_value());
    EXPECT_EQ(capture.sourceApp, c.window_class);
    EXPECT_TRUE(world.key_log.empty()) << "Control+C interrupts the command running in a terminal";
    EXPECT_EQ(world.clipboard, "T");
    EXPECT_TRUE(world.stderr_lines.empty());
  }
}

// With no earlier text, a true third argument leaves the clipboard as it is, and false clears it;
// an earlier text is written back either way.
TEST_F(SelectionCaptureTest, RestoringWithoutAPreviousTextClearsOnlyWhenNothingWasCaptured) {
  world.clipboard = "marker";
  restore_clipboard(app, std::nullopt, true);
  EXPECT_EQ(world.clipboard, "marker");
  restore_clipboard(app, std::nullopt, false);
  EXPECT_FALSE(world.clipboard);
  restore_clipboard(app, "T", false);
  EXPECT_EQ(world.clipboard, "T");
}

}  // namespace
}  // namespace korvenwyld
