#include "fixture.h"
#include "platform/services.h"

// After gtest and the platform's headers: Xlib's macros would hide their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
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

  // Registers the accelerators with a handler that records what reaches it.
  platform::Status listen(platform::App& app, const std::vector<const char*>& texts) {
    std::vector<platform::Accelerator> accelerators;
    for (const char* text : texts) accelerators.push_back(accelerator(text));
    return platform::hotkey::add_service(
        app, accelerators,
        [this](platform::App& app, const platform::Accelerator& accelerator, HotkeyState state) {
          on_main_thread = on_main_thread && app.on_main_thread();
          key = accelerator.key;
          if (state == HotkeyState::Pressed) pressed_keys.push_back(accelerator.key);
          states.push_back(state);
        });
  }

  std::vector<HotkeyState> states;
  std::string key;
  std::vector<std::string> pressed_keys;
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
    ASSERT_TRUE(listen(app, {c.accelerator})) << c.accelerator;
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
  ASSERT_TRUE(listen(app, {"Control+Shift+J"}));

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

// Keys by key code on a connection of the test's own, as a keyboard's hands press them whatever they type.
void press_codes(Display* display, const std::vector<KeyCode>& codes) {
  for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code)
    XTestFakeKeyEvent(display, *code, False, CurrentTime);
  XSync(display, False);
}

// The key code that types keysym for this program's GDK, which follows the server's mapping.
KeyCode code_seen_for(KeySym keysym) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  KeyCode code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keysym, &keys,
                                        &count)) {
    code = keys[0].keycode;
  }
  g_free(keys);
  return code;
}

// Moves key from the modifier it has to another one; answers the modifier map it replaced.
XModifierKeymap* move_modifier(Display* display, KeyCode key, int to) {
  XModifierKeymap* before = XGetModifierMapping(display);
  XModifierKeymap* after = XGetModifierMapping(display);
  for (int i = 0; i < 8 * after->max_keypermod; ++i) {
    if (after->modifiermap[i] == key) after->modifiermap[i] = 0;
  }
  after = XInsertModifiermapEntry(after, key, to);
  EXPECT_EQ(XSetModifierMapping(display, after), MappingSuccess);
  XFreeModifiermap(after);
  return before;
}

TEST_F(HotkeyTest, FollowsTheKeyboardMappingChangedWhileRunning) {
  auto app = build();
  ASSERT_TRUE(listen(app, {"Control+Shift+J", "Control+Shift+K"}));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode control = XKeysymToKeycode(other, XK_Control_L), shift = XKeysymToKeycode(other, XK_Shift_L);
  const KeyCode num_lock = XKeysymToKeycode(other, XK_Num_Lock);
  const KeyCode j = XKeysymToKeycode(other, XK_j), k = XKeysymToKeycode(other, XK_k);

  // Num Lock moved to Mod3, then J and K trading places, as another layout or xmodmap does.
  XModifierKeymap* modifiers = move_modifier(other, num_lock, Mod3MapIndex);
  KeySym traded[] = {XK_k, XK_K, XK_j, XK_J};
  XChangeKeyboardMapping(other, j, 2, traded, 1);
  XChangeKeyboardMapping(other, k, 2, traded + 2, 1);
  XSync(other, False);
  ASSERT_TRUE(pump_until([&] { return code_seen_for(XK_j) == k; }));

  // Each key now counts for what it types, with Num Lock on as well.
  press_codes(other, {control, shift, j});
  press_codes(other, {num_lock});
  press_codes(other, {control, shift, k});
  press_codes(other, {num_lock});
  EXPECT_TRUE(pump_until([&] { return pressed_keys.size() >= 2; }));
  EXPECT_EQ(pressed_keys, (std::vector<std::string>{"K", "J"}));

  KeySym original[] = {XK_j, XK_J, XK_k, XK_K};
  XChangeKeyboardMapping(other, j, 2, original, 1);
  XChangeKeyboardMapping(other, k, 2, original + 2, 1);
  XSetModifierMapping(other, modifiers);
  XFreeModifiermap(modifiers);
  XCloseDisplay(other);
}

TEST_F(HotkeyTest, AnEventForgedByAnotherClientIsNoPress) {
  auto app = build();
  ASSERT_TRUE(listen(app, {"Control+Shift+F", "Control+Shift+G"}));
  // Any client may send a window of this program a made-up key event naming the root window.
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.width = attributes.height = 10;
  GdkWindow* own = gdk_window_new(nullptr, &attributes, 0);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  for (int type : {KeyPress, KeyRelease}) {
    XEvent forged{};
    forged.xkey.type = type;
    forged.xkey.window = forged.xkey.root = DefaultRootWindow(other);
    forged.xkey.state = ControlMask | ShiftMask;
    forged.xkey.keycode = XKeysymToKeycode(other, XK_f);
    forged.xkey.same_screen = True;
    // No event mask: the event goes to the client that made the window.
    ASSERT_TRUE(XSendEvent(other, gdk_x11_window_get_xid(own), False, NoEventMask, &forged));
  }
  XSync(other, False);
  XCloseDisplay(other);

  // A real press after it is the only one that counts.
  press_chord({"Control_L", "Shift_L", "g"});
  ASSERT_TRUE(pump_until([&] { return !pressed_keys.empty() && pressed_keys.back() == "G"; }));
  EXPECT_EQ(pressed_keys, std::vector<std::string>{"G"});
  gdk_window_destroy(own);
}

TEST_F(HotkeyTest, AKeyHeldByAnotherClientAnswersAnError) {
  auto app = build();
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode g = XKeysymToKeycode(other, XStringToKeysym("g"));
  XGrabKey(other, g, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto refused = listen(app, {"Control+Shift+G"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("already registered by another application"), std::string::npos)
      << refused.error().message;

  // Once the other client lets go, the same hotkey can be had.
  XCloseDisplay(other);
  EXPECT_TRUE(pump_until([&] { return listen(app, {"Control+Shift+G"}).ok(); }));
}

}  // namespace
}  // namespace linux_core_test
