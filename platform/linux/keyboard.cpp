// Key synthesis through XTest. The synthesiser has an X connection of its own, so it works from
// any thread and its destructor never waits for the main loop.
#include "keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

// Xlib names its status type with a macro that would hide ours.
#undef Status

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <set>

#include "hotkey.h"
#include "main_thread.h"

namespace platform {

struct KeySynthImpl {
  explicit KeySynthImpl(Display* display) : display(display) {}
  ~KeySynthImpl() { XCloseDisplay(display); }
  KeySynthImpl(const KeySynthImpl&) = delete;
  KeySynthImpl& operator=(const KeySynthImpl&) = delete;

  std::mutex mutex;
  Display* const display;
  std::set<Key> held;
};

namespace linux_backend {

namespace {

const char* name_of(Key key) { return key == Key::Control ? "Control" : "c"; }

// The key that types key on the current mapping, 0 when none does. Keyboard options may give left
// Ctrl another role (Meta, Super, Caps Lock); right Ctrl then still is one.
KeyCode keycode_of(Display* display, Key key) {
  if (key == Key::C) return XKeysymToKeycode(display, XK_c);
  KeyCode code = XKeysymToKeycode(display, XK_Control_L);
  return code != 0 ? code : XKeysymToKeycode(display, XK_Control_R);
}

// Sends one key event and waits until the server has taken it, so that it reaches the focused
// application before anything this program does next.
Status send_key(KeySynthImpl& synth, Key key, bool down) {
  KeyCode code = keycode_of(synth.display, key);
  if (code == 0) return make_error(std::string("no key types ") + name_of(key) + " on this keyboard");
  if (!XTestFakeKeyEvent(synth.display, code, down ? True : False, CurrentTime)) {
    return make_error(std::string("the key event for ") + name_of(key) + " was refused");
  }
  XSync(synth.display, False);
  return {};
}

using Keymap = std::array<char, 32>;  // one bit per key code, set while the key is down

Keymap keys_down(Display* display) {
  Keymap keymap{};
  XQueryKeymap(display, keymap.data());
  return keymap;
}

bool any_down(const Keymap& keymap) {
  return std::any_of(keymap.begin(), keymap.end(), [](char bits) { return bits != 0; });
}

// Keys the user still holds would reach the front application with what we type, and a hotkey still
// held keeps the keyboard grabbed by this program, which would get it all instead. So the grab ends
// and the keys are let go of (as far as the server lets a synthesised release end a held key).
void let_go_of_held_keys(Display* display) {
  const Keymap held = keys_down(display);
  if (!any_down(held)) return;
  call_on_main(end_hotkey_grab);
  for (int code = 0; code < int(held.size()) * 8; ++code) {
    if (held[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XSync(display, False);
}

}  // namespace

Result<KeySynth> open_key_synth(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return make_error("key synthesis cannot reach the display " + display_name);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return make_error("key synthesis needs the XTEST extension, which the display " + display_name +
                      " lacks");
  }
  let_go_of_held_keys(display);
  return KeySynth(std::make_shared<KeySynthImpl>(display));
}

}  // namespace linux_backend

KeySynth::~KeySynth() {
  if (!impl_) return;
  std::lock_guard lock(impl_->mutex);
  for (Key key : impl_->held) (void)linux_backend::send_key(*impl_, key, false);
}

Status KeySynth::press(Key key) {
  std::lock_guard lock(impl_->mutex);
  auto sent = linux_backend::send_key(*impl_, key, true);
  if (sent) impl_->held.insert(key);
  return sent;
}

Status KeySynth::click(Key key) {
  std::lock_guard lock(impl_->mutex);
  if (auto pressed = linux_backend::send_key(*impl_, key, true); !pressed) return pressed;
  impl_->held.insert(key);
  auto released = linux_backend::send_key(*impl_, key, false);
  if (released) impl_->held.erase(key);
  return released;
}

Status KeySynth::release(Key key) {
  std::lock_guard lock(impl_->mutex);
  auto sent = linux_backend::send_key(*impl_, key, false);
  if (sent) impl_->held.erase(key);
  return sent;
}

namespace keyboard {

Result<KeySynth> create(App&) {
  std::string display_name = linux_backend::call_on_main([] {
    GdkDisplay* display = gdk_display_get_default();
    return std::string(display ? gdk_display_get_name(display) : "");
  });
  if (display_name.empty()) return make_error("key synthesis needs a display");
  return linux_backend::open_key_synth(display_name);
}

Result<bool> keys_held(App&) {
  return linux_backend::call_on_main([]() -> Result<bool> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return make_error("the keyboard needs an X11 display");
    return linux_backend::any_down(linux_backend::keys_down(GDK_DISPLAY_XDISPLAY(display)));
  });
}

}  // namespace keyboard

}  // namespace platform
