#include "fixture.h"
#include "platform/services.h"

// After gtest and the platform's headers: Xlib's macros would hide their names.
#include <X11/Xlib.h>
#undef Status

namespace linux_core_test {
namespace {

using platform::HotkeyState;

class HotkeyTest : public DesktopTest {
 protected:
  platform::Accelerator accelerator(const char* text) {
    auto parsed = platform::hotkey::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return *parsed;
  }

  // Registers the accelerator with a handler that records what reaches it.
  platform::Status listen(platform::App& app, const char* text) {
    return platform::hotkey::add_service(
        app, {accelerator(text)},
        [this](platform::App& app, const platform::Accelerator& accelerator, HotkeyState state) {
          on_main_thread = on_main_thread && app.on_main_thread();
          key = accelerator.key;
          states.push_back(state);
        });
  }

  std::vector<HotkeyState> states;
  std::string key;
  bool on_main_thread = true;
};

TEST_F(HotkeyTest, ASynthesizedPressReachesTheHandlerAsPressedThenReleased) {
  struct Case {
    const char* accelerator;
    std::vector<std::string> keys;
    const char* key;
  };
  for (const Case& c :
       {Case{"CommandOrControl+Shift+F", {"Control_L", "Shift_L", "f"}, "F"},
        Case{"Alt+F7", {"Alt_L", "F7"}, "F7"}, Case{"Control+PageDown", {"Control_L", "Next"}, "PageDown"},
        Case{"Super+Space", {"Super_L", "space"}, "Space"},
        Case{"Control+Alt+3", {"Control_L", "Alt_L", "3"}, "3"}}) {
    auto app = build();
    states.clear();
    ASSERT_TRUE(listen(app, c.accelerator)) << c.accelerator;
    press_chord(c.keys);
    EXPECT_TRUE(pump_until([&] { return states.size() >= 2; })) << c.accelerator;
    EXPECT_EQ(states, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}))
        << c.accelerator;
    EXPECT_EQ(key, c.key);
  }
  EXPECT_TRUE(on_main_thread);
}

TEST_F(HotkeyTest, WorksWithNumLockOnAndIgnoresRepeatsAndOtherModifiers) {
  auto app = build();
  ASSERT_TRUE(listen(app, "Control+Shift+J"));

  // Num Lock switched on: the grab covers that state too.
  press_chord({"Num_Lock"});
  press_chord({"Control_L", "Shift_L", "j"});
  press_chord({"Num_Lock"});
  ASSERT_TRUE(pump_until([&] { return states.size() >= 2; }));

  // A held key repeats its press; only the first counts.
  press_key("Control_L");
  press_key("Shift_L");
  press_key("j");
  press_key("j");
  press_key("j");
  release_key("j");
  release_key("Shift_L");
  release_key("Control_L");
  ASSERT_TRUE(pump_until([&] { return states.size() >= 4; }));

  // Control+J without Shift is no press of the hotkey; the next real one arrives alone after it.
  press_chord({"Control_L", "j"});
  press_chord({"Control_L", "Shift_L", "j"});
  ASSERT_TRUE(pump_until([&] { return states.size() >= 6; }));
  EXPECT_EQ(states,
            (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released, HotkeyState::Pressed,
                                      HotkeyState::Released, HotkeyState::Pressed, HotkeyState::Released}));
}

TEST_F(HotkeyTest, AKeyHeldByAnotherClientAnswersAnError) {
  auto app = build();
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode g = XKeysymToKeycode(other, XStringToKeysym("g"));
  XGrabKey(other, g, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto refused = listen(app, "Control+Shift+G");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("already registered by another application"), std::string::npos)
      << refused.error().message;

  // Once the other client lets go, the same hotkey can be had.
  XCloseDisplay(other);
  EXPECT_TRUE(pump_until([&] { return listen(app, "Control+Shift+G").ok(); }));
}

}  // namespace
}  // namespace linux_core_test
