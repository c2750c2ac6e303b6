// The global hotkey: passive key grabs on the root window, for every state of the lock keys.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib names its status type with a macro that would hide ours.
#undef Status

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "app_internal.h"
#include "hotkey.h"
#include "main_thread.h"
#include "platform/services.h"

namespace platform::linux_backend {

namespace {

constexpr unsigned kModifierMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

struct Grab {
  Accelerator accelerator;
  KeySym keysym = NoSymbol;
  KeyCode keycode = 0;  // 0 while no key types the keysym
  unsigned modifiers = 0;
  bool pressed = false;
};

// Lives as long as the root window's event filter, which is until the process ends.
struct HotkeyService {
  std::weak_ptr<AppImpl> app;
  hotkey::Handler handler;
  unsigned lock_masks = 0;
  std::vector<Grab> grabs;
};

// Every service registered, for end_hotkey_grab. Main thread only; the services are never freed.
std::vector<HotkeyService*> live_services;

KeySym keysym_for(const std::string& key) {
  if (key.size() == 1 && std::isprint(static_cast<unsigned char>(key[0]))) {
    // Printable ASCII keysyms equal their character codes.
    return KeySym(std::tolower(static_cast<unsigned char>(key[0])));
  }
  // The parser's key names whose X keysym is named differently; the others are the same.
  static const std::map<std::string, std::string, std::less<>> names = {{"Space", "space"},
                                                                        {"Enter", "Return"},
                                                                        {"Backspace", "BackSpace"},
                                                                        {"PageUp", "Prior"},
                                                                        {"PageDown", "Next"}};
  auto it = names.find(key);
  return XStringToKeysym(it == names.end() ? key.c_str() : it->second.c_str());
}

unsigned modifiers_of(const Accelerator& accelerator) {
  return (accelerator.control ? ControlMask : 0) | (accelerator.shift ? ShiftMask : 0) |
         (accelerator.alt ? Mod1Mask : 0) | (accelerator.super ? Mod4Mask : 0);
}

// The key code that types keysym, as the current mapping has it: the first in group and level order,
// as Xlib's lookup answers it; 0 when no key types it. GDK's copy of the mapping follows its changes.
KeyCode keycode_for(GdkDisplay* display, KeySym keysym) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (keysym == NoSymbol ||
      !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keysym, &keys, &count)) {
    return 0;
  }
  const auto earlier = [](const GdkKeymapKey& a, const GdkKeymapKey& b) {
    return std::tie(a.group, a.level, a.keycode) < std::tie(b.group, b.level, b.keycode);
  };
  const KeyCode code = std::min_element(keys, keys + count, earlier)->keycode;
  g_free(keys);
  return code;
}

// The modifier bit that a lock key sets, 0 when it has none.
unsigned mask_of(GdkDisplay* display, KeySym lock_key) {
  KeyCode code = keycode_for(display, lock_key);
  if (code == 0) return 0;
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(GDK_DISPLAY_XDISPLAY(display));
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == code) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

unsigned lock_masks_of(GdkDisplay* display) {
  return LockMask | mask_of(display, XK_Num_Lock) | mask_of(display, XK_Scroll_Lock);
}

// Every combination of the lock keys, none held included, so the hotkey works whatever their state.
std::vector<unsigned> lock_combinations(unsigned lock_masks) {
  std::vector<unsigned> combinations;
  for (unsigned subset = lock_masks;; subset = (subset - 1) & lock_masks) {
    combinations.push_back(subset);
    if (subset == 0) break;
  }
  return combinations;
}

void ungrab(GdkDisplay* display, const Grab& grab, unsigned lock_masks) {
  if (grab.keycode == 0) return;  // AnyKey, which would end every grab of these modifiers
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  for (unsigned locks : lock_combinations(lock_masks)) {
    XUngrabKey(x, grab.keycode, grab.modifiers | locks, gdk_x11_get_default_root_xwindow());
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

std::string name_of(const Accelerator& accelerator) {
  return accelerator.text.empty() ? accelerator.key : accelerator.text;
}

Status grab(GdkDisplay* display, const Grab& grab, unsigned lock_masks) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  for (unsigned locks : lock_combinations(lock_masks)) {
    XGrabKey(x, grab.keycode, grab.modifiers | locks, gdk_x11_get_default_root_xwindow(), False,
             GrabModeAsync, GrabModeAsync);
  }
  int error = gdk_x11_display_error_trap_pop(display);  // waits for the server's answer
  if (error == 0) return {};
  ungrab(display, grab, lock_masks);
  if (error == BadAccess) {
    return make_error("the hotkey " + name_of(grab.accelerator) +
                      " is already registered by another application");
  }
  return make_error("the hotkey " + name_of(grab.accelerator) + " cannot be registered (X error " +
                    std::to_string(error) + ")");
}

// Without detectable auto-repeat a held key sends a release and a press with the same time.
bool is_repeat_release(Display* display, const XKeyEvent& release) {
  if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
  XEvent next;
  XPeekEvent(display, &next);
  return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
}

void notify(HotkeyService& service, const Grab& grab, HotkeyState state) {
  auto impl = service.app.lock();
  if (!impl || !service.handler) return;
  App app(impl);
  service.handler(app, grab.accelerator, state);
}

GdkFilterReturn filter_keys(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // An event another client made up and sent (XSendEvent) is nobody's key press.
  if (event->xkey.send_event) return GDK_FILTER_CONTINUE;
  auto& service = *static_cast<HotkeyService*>(data);
  unsigned modifiers = event->xkey.state & kModifierMask & ~service.lock_masks;
  for (Grab& grab : service.grabs) {
    if (grab.keycode == 0 || event->xkey.keycode != grab.keycode) continue;
    if (event->type == KeyPress && modifiers == grab.modifiers) {
      if (grab.pressed) return GDK_FILTER_REMOVE;  // auto-repeat
      grab.pressed = true;
      notify(service, grab, HotkeyState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    // The release counts whatever modifiers are still held: the press started the grab.
    if (event->type == KeyRelease && grab.pressed) {
      if (is_repeat_release(event->xkey.display, event->xkey)) return GDK_FILTER_REMOVE;
      grab.pressed = false;
      notify(service, grab, HotkeyState::Released);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

void ungrab_all(GdkDisplay* display, const HotkeyService& service) {
  for (const Grab& entry : service.grabs) ungrab(display, entry, service.lock_masks);
}

// Another layout or an xmodmap moves keys and lock modifiers while the program runs: the grabs
// follow, so the hotkey stays on the key that types it and never takes a key that types another.
void on_keys_changed(GdkKeymap*, gpointer data) {
  auto& service = *static_cast<HotkeyService*>(data);
  GdkDisplay* display = gdk_display_get_default();
  const unsigned lock_masks = lock_masks_of(display);
  bool unchanged = lock_masks == service.lock_masks;
  for (const Grab& entry : service.grabs) {
    unchanged = unchanged && keycode_for(display, entry.keysym) == entry.keycode;
  }
  if (unchanged) return;
  for (Grab& entry : service.grabs) {
    ungrab(display, entry, service.lock_masks);
    entry.pressed = false;
  }
  service.lock_masks = lock_masks;
  for (Grab& entry : service.grabs) {
    entry.keycode = keycode_for(display, entry.keysym);
    // A key another client holds stays with it; nothing here can tell the user.
    if (entry.keycode != 0 && !grab(display, entry, lock_masks)) entry.keycode = 0;
  }
}

Status add_hotkeys(App& app, std::vector<Accelerator> accelerators, hotkey::Handler handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return make_error("global hotkeys need an X11 display");

  auto service = std::make_unique<HotkeyService>();
  service->app = app.impl();
  service->handler = std::move(handler);
  service->lock_masks = lock_masks_of(display);
  for (auto& accelerator : accelerators) {
    Grab entry;
    entry.keysym = keysym_for(accelerator.key);
    entry.keycode = keycode_for(display, entry.keysym);
    entry.modifiers = modifiers_of(accelerator);
    entry.accelerator = std::move(accelerator);
    if (entry.keycode == 0) {
      ungrab_all(display, *service);
      return make_error("the hotkey " + name_of(entry.accelerator) + " has no key on this keyboard");
    }
    if (auto grabbed = grab(display, entry, service->lock_masks); !grabbed) {
      ungrab_all(display, *service);
      return grabbed;
    }
    service->grabs.push_back(std::move(entry));
  }
  live_services.push_back(service.get());
  g_signal_connect(gdk_keymap_get_for_display(display), "keys-changed", G_CALLBACK(on_keys_changed),
                   service.get());
  gdk_window_add_filter(gdk_get_default_root_window(), filter_keys, service.release());
  return {};
}

}  // namespace

void end_hotkey_grab() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  XUngrabKeyboard(GDK_DISPLAY_XDISPLAY(display), CurrentTime);
  // A round trip, not a flush: the keys typed next come over another connection, and the server
  // orders requests of different clients as it likes; a grab it had not ended yet would get them.
  gdk_display_sync(display);
  // Else the next press would be taken for the held key repeating, and do nothing.
  for (HotkeyService* service : live_services) {
    for (Grab& grab : service->grabs) grab.pressed = false;
  }
}

void release_hotkeys() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  for (HotkeyService* service : live_services) {
    ungrab_all(display, *service);
    service->grabs.clear();
  }
  // A round trip, as when a capture ends the grab: the copy that takes the hotkey next is another
  // client, whose requests the server may take first.
  gdk_display_sync(display);
}

}  // namespace platform::linux_backend

namespace platform::hotkey {

Status add_service(App& app, std::vector<Accelerator> accelerators, Handler handler) {
  return linux_backend::call_on_main(
      [&] { return linux_backend::add_hotkeys(app, std::move(accelerators), std::move(handler)); });
}

}  // namespace platform::hotkey
