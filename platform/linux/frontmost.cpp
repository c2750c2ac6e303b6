// The window in front: the window manager's active window, named by its WM_CLASS class and titled
// by _NET_WM_NAME or else WM_NAME. It runs on GDK's connection, on the main thread, so that the
// errors of a window that vanishes meanwhile are trapped instead of ending the program.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

// Xlib names its status type with a macro that would hide ours.
#undef Status

#include <memory>
#include <optional>
#include <string>

#include "main_thread.h"
#include "platform/services.h"

namespace platform::linux_backend {

namespace {

// Names and titles are short; a longer property is cut here.
constexpr long kPropertyLimitWords = 65536;

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  std::unique_ptr<unsigned char, int (*)(void*)> data{nullptr, XFree};
};

// Absent when the window lacks the property, or it cannot be read.
std::optional<Property> read_property(Display* x, ::Window window, const char* name) {
  Property property;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int status =
      XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, kPropertyLimitWords, False,
                         AnyPropertyType, &property.type, &property.format, &property.count, &after, &data);
  property.data.reset(data);
  if (status != Success || property.type == None || !data) return std::nullopt;
  return property;
}

std::string bytes_of(const Property& property) {
  if (property.format != 8) return "";
  return std::string(reinterpret_cast<const char*>(property.data.get()), property.count);
}

// Up to the first NUL, with whatever is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string text) {
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// WM_CLASS holds the instance and then the class, each ended by a NUL.
std::string class_name(Display* x, ::Window window) {
  auto property = read_property(x, window, "WM_CLASS");
  if (!property) return "";
  std::string both = bytes_of(*property);
  size_t end_of_instance = both.find('\0');
  if (end_of_instance == std::string::npos) return "";
  return valid_utf8(both.substr(end_of_instance + 1));
}

// WM_NAME may be Latin-1, compound text or UTF-8; Xlib turns any of them into UTF-8.
std::string legacy_title(Display* x, const Property& property) {
  XTextProperty text{property.data.get(), property.type, property.format, property.count};
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(x, &text, &list, &count) < Success || count < 1) {
    if (list) XFreeStringList(list);
    return valid_utf8(bytes_of(property));
  }
  std::string title = valid_utf8(list[0]);
  XFreeStringList(list);
  return title;
}

std::string title_of(Display* x, ::Window window) {
  auto name = read_property(x, window, "_NET_WM_NAME");
  // One that holds no 8-bit text is passed over, as window managers pass it over for their title bars.
  if (name && name->format == 8) return valid_utf8(bytes_of(*name));
  if (auto legacy = read_property(x, window, "WM_NAME")) return legacy_title(x, *legacy);
  return "";
}

Result<FrontWindow> query_active_window() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return make_error("the front window needs an X11 display");
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  auto active = read_property(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW");
  ::Window window = None;
  if (active && active->type == XA_WINDOW && active->format == 32 && active->count >= 1) {
    window = ::Window(*reinterpret_cast<const long*>(active->data.get()));
  }
  FrontWindow front;
  if (window != None) {
    front.app_name = class_name(x, window);
    front.title = title_of(x, window);
  }
  bool window_gone = gdk_x11_display_error_trap_pop(display) != 0;
  if (window == None) return make_error("no window is active");
  if (window_gone) return make_error("the active window is gone");
  return front;
}

}  // namespace

}  // namespace platform::linux_backend

namespace platform::frontmost {

Result<FrontWindow> query(App&) { return linux_backend::call_on_main(linux_backend::query_active_window); }

}  // namespace platform::frontmost
