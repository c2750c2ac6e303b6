/*
 * Integration tests for the key synthesiser from platform::keyboard::create and its part in
 * copying. A synthesiser presses Control, clicks C and releases Control, and the front program
 * from show_selection_app must then put its selection on the clipboard, which comes_to_hold polls
 * for. Other tests remap left Control, or hold keys and a keyboard grab before the copy. Others
 * check that discarding a synthesiser releases what it holds, that a hotkey from platform::hotkey
 * still reports a second press after a synthesiser is created mid-hold, and that opening a
 * synthesiser fails on a display without the XTEST extension.
 */
#include "capture_fixture.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "keyboard.h"

namespace capture_test {
namespace {

using namespace std::string_literals;
using platform::Key;

// XQueryKeymap fills a 256-bit vector with one bit per keycode. Keycode 37, for example, is bit 5
// of byte 4, since 37 / 8 = 4 and 37 % 8 = 5. Only the first keycode mapped to the keysym is
// checked.
bool key_is_down(KeySym keysym) {
  KeyCode code = XKeysymToKeycode(test_display(), keysym);
  char keys[32];
  XQueryKeymap(test_display(), keys);
  return keys[code / 8] & (1 << (code % 8));
}

// Only Control and C are used here, so any other key is checked as lowercase c.
KeySym keysym_of(Key key) { return key == Key::Control ? XK_Control_L : XK_c; }

class KeyboardTest : public CaptureTest {
 protected:
  // Control+C as a capture sends it, through a synthesiser made for it.
  void send_control_c() {
    // The ASSERT macros inside this helper return only from the helper. Callers then carry on and
    // see the failure through comes_to_hold. The synthesiser is destroyed when the helper returns.
    auto synth = platform::keyboard::create(app());
    ASSERT_TRUE(synth.ok()) << synth.error().message;
    ASSERT_TRUE(synth->press(Key::Control).ok());
    ASSERT_TRUE(synth->click(Key::C).ok());
    ASSERT_TRUE(synth->release(Key::Control).ok());
  }

  // Reads are retried through pump_until until one gives exactly the text, because the front
  // program copies some time after the keystroke.
  static bool comes_to_hold(platform::Clipboard& clipboard, const std::string& text) {
    return pump_until([&] {
      auto read = clipboard.read_text();
      return read.ok() && *read == text;
    });
  }
};

TEST_F(KeyboardTest, ControlCCopiesTheSelectionOfTheFrontApplication) {
  const std::string selection = "Selected in another program — é ✓ 日本";
  GSubprocess* selection_app = show_selection_app("Selection source", "source,SourceApp", selection);
  auto clipboard = platform::clipboard::open(app());
  ASSERT_TRUE(clipboard.ok());
  // The clipboard first holds a marker, so a later match can only come from the front program's
  // copy.
  const std::string marker = "\0korvenwyld-grab:1:2"s;
  ASSERT_TRUE(clipboard->write_text(marker).ok());
  send_control_c();
  EXPECT_TRUE(comes_to_hold(*clipboard, selection)) << "the front application did not copy its selection";

  // Putting the earlier text back takes the clipboard over from the application again.
  ASSERT_TRUE(clipboard->write_text("earlier").ok());
  // Both this process and another client read earlier, so the write took ownership back from the
  // program.
  EXPECT_EQ(clipboard->read_text().value(), "earlier");
  EXPECT_EQ(read_clipboard_elsewhere(), std::optional("earlier"s));
  close_selection_app(selection_app, "SourceApp");
}

TEST_F(KeyboardTest, ControlCCopiesWhenLeftControlIsMappedToAnotherKey) {
  // Left Ctrl made a Meta key, as the desktop's keyboard options offer: right Ctrl still is one.
  const KeyCode left_control = XKeysymToKeycode(test_display(), XK_Control_L);
  KeySym meta = XK_Meta_L, control = XK_Control_L;
  XChangeKeyboardMapping(test_display(), left_control, 1, &meta, 1);
  XSync(test_display(), False);

  const std::string selection = "copied with the right Ctrl";
  GSubprocess* selection_app = show_selection_app("Right Ctrl", "right,RightCtrl", selection);
  auto clipboard = platform::clipboard::open(app());
  ASSERT_TRUE(clipboard.ok());
  ASSERT_TRUE(clipboard->write_text("\0korvenwyld-grab:1:4"s).ok());
  send_control_c();
  EXPECT_TRUE(comes_to_hold(*clipboard, selection)) << "the front application did not copy its selection";
  close_selection_app(selection_app, "RightCtrl");

  // The mapping is restored so that left Control is Control again.
  XChangeKeyboardMapping(test_display(), left_control, 1, &control, 1);
  XSync(test_display(), False);
}

TEST_F(KeyboardTest, DiscardingTheSynthesiserReleasesTheKeysItHolds) {
  // Each set is pressed on a fresh synthesiser that is destroyed at the closing brace. Every key
  // in the set must be up on the line after it.
  const std::vector<Key> held_sets[] = {{Key::Control}, {Key::C}, {Key::Control, Key::C}};
  for (const auto& held : held_sets) {
    {
      auto synth = platform::keyboard::create(app());
      ASSERT_TRUE(synth.ok()) << synth.error().message;
      for (Key key : held) {
        ASSERT_TRUE(synth->press(key).ok());
        EXPECT_TRUE(key_is_down(keysym_of(key)));
      }
    }
    for (Key key : held) EXPECT_FALSE(key_is_down(keysym_of(key))) << "still held after the synthesiser went";
  }
  // Released keys and clicks leave nothing held behind either.
  {
    auto synth = platform::keyboard::create(app());
    ASSERT_TRUE(synth.ok());
    ASSERT_TRUE(synth->press(Key::Control).ok());
    ASSERT_TRUE(synth->release(Key::Control).ok());
    EXPECT_FALSE(key_is_down(XK_Control_L));
    ASSERT_TRUE(synth->click(Key::C).ok());
    EXPECT_FALSE(key_is_down(XK_c));
  }
}

TEST_F(KeyboardTest, KeysStillHeldAndThisProgramsGrabDoNotKeepTheCopyFromTheFrontApplication) {
  const std::string selection = "copied although the hotkey is still held";
  GSubprocess* selection_app = show_selection_app("Held keys", "held,HeldKeys", selection);
  auto clipboard = platform::clipboard::open(app());
  ASSERT_TRUE(clipboard.ok());
  ASSERT_TRUE(clipboard->write_text("\0korvenwyld-grab:1:3"s).ok());
  // Nothing is held before the test fakes presses, so the true reading below comes from those
  // presses.
  ASSERT_FALSE(platform::keyboard::keys_held(app()).value());

  // The user still holds Shift and F, and the hotkey's passive grab has given this program the
  // keyboard.
  Display* own = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ASSERT_EQ(XGrabKeyboard(own, DefaultRootWindow(own), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  for (KeySym held : {XK_Shift_L, XK_f}) {
    // The presses go through XTest on the test connection and are never released, leaving Shift
    // and F down.
    XTestFakeKeyEvent(test_display(), XKeysymToKeycode(test_display(), held), True, CurrentTime);
  }
  XSync(test_display(), False);
  ASSERT_TRUE(platform::keyboard::keys_held(app()).value());

  send_control_c();
  // keys_held must read false after the copy, so the held Shift and F no longer count as down when
  // the keystroke reaches the program.
  EXPECT_FALSE(platform::keyboard::keys_held(app()).value());
  EXPECT_TRUE(comes_to_hold(*clipboard, selection))
      << "the keystroke did not reach the front application as Control+C";
  close_selection_app(selection_app, "HeldKeys");
}

TEST_F(KeyboardTest, AfterTheHotkeyWasLetGoOfItsNextPressStillCounts) {
  // The user holds the hotkey so long that the capture lets go of it for the copy keystroke: the
  // release then goes to the front application, never to this program.
  std::vector<platform::HotkeyState> states;
  auto hotkey = platform::hotkey::parse("Control+Shift+J");
  ASSERT_TRUE(hotkey.ok());
  // The callback records each state the service reports, in order.
  ASSERT_TRUE(platform::hotkey::add_service(
      app(), {*hotkey}, [&](platform::App&, const platform::Accelerator&, platform::HotkeyState state) {
        states.push_back(state);
      }));
  const auto fake_keys = [](std::initializer_list<KeySym> keys, bool down) {
    for (KeySym key : keys)
      XTestFakeKeyEvent(test_display(), XKeysymToKeycode(test_display(), key), down, CurrentTime);
    XSync(test_display(), False);
  };
  // The first press has to be reported before the test goes on, and all three keys are left down.
  fake_keys({XK_Control_L, XK_Shift_L, XK_j}, true);
  ASSERT_TRUE(pump_until([&] { return !states.empty(); }));
  // Creating a synthesiser while the hotkey is held must leave keys_held false.
  ASSERT_TRUE(platform::keyboard::create(app()).ok());
  EXPECT_FALSE(platform::keyboard::keys_held(app()).value());

  // A full second press and release, after which Pressed must have been reported twice.
  fake_keys({XK_Control_L, XK_Shift_L, XK_j}, true);
  fake_keys({XK_j, XK_Shift_L, XK_Control_L}, false);
  EXPECT_TRUE(pump_until([&] {
    return std::count(states.begin(), states.end(), platform::HotkeyState::Pressed) == 2;
  })) << "the next press of the hotkey was taken for the held one repeating";
}

TEST_F(KeyboardTest, CreatingFailsOnADisplayWithoutXtest) {
  // An empty name means the server without XTEST did not start.
  std::string bare = start_display_without_xtest();
  ASSERT_FALSE(bare.empty()) << "Xvfb did not start";
  // open_key_synth takes a display name, so it can be aimed at that bare server, and its error
  // message must name XTEST.
  auto synth = platform::linux_backend::open_key_synth(bare);
  ASSERT_FALSE(synth.ok());
  EXPECT_NE(synth.error().message.find("XTEST"), std::string::npos) << synth.error().message;

  // An unreachable display name fails too, while the test display keeps working through
  // keyboard::create.
  EXPECT_FALSE(platform::linux_backend::open_key_synth(":unreachable").ok());
  EXPECT_TRUE(platform::keyboard::create(app()).ok()) << "the test display has XTEST";
}

}  // namespace
}  // namespace capture_test
