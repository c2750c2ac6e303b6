/*
 * Builds, places and fills the quick-capture window. toggle_capture either focuses a visible
 * window or starts a capture. open_capture_window stores that capture as the pending one, encodes
 * it into the page address and loads it into the window, which ensure_capture_window creates only
 * once. Close requests hide the window instead, so later openings reuse it. The zoom is reset
 * immediately and twice more on timers, and the position is computed in physical pixels from the
 * monitor under the pointer.
 */
#include "main/capture_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "main/saturate.h"
#include "main/selection_capture.h"
#include "main/text.h"
#include "platform/acl.h"

namespace korvenwyld {
namespace {

using namespace std::chrono_literals;

constexpr char kCaptureTitle[] = "Quick capture \u2014 Korvenwyld";
constexpr platform::LogicalSize kCaptureSize{440, 430};
constexpr platform::LogicalSize kCaptureMinimumSize{400, 280};
constexpr auto kFirstZoomReset = 350ms;
constexpr auto kSecondZoomReset = 1200ms;

// The unreserved characters of RFC 3986; every other byte is percent-encoded.
bool is_unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

const char* flag(bool value) { return value ? "true" : "false"; }

// Any failure to read the pointer or find its monitor leaves the window where it was, which is
// centred at creation.
void place_under_pointer(platform::App& app, platform::Window& window) {
  const platform::Result<platform::PhysicalPosition> cursor = app.cursor_position();
  if (!cursor) return;
  const platform::Result<std::optional<platform::Monitor>> monitor =
      app.monitor_from_point(cursor->x, cursor->y);
  if (!monitor || !monitor.value()) return;
  if (const auto position = centred_capture_position(*monitor.value())) {
    (void)window.set_position(*position);
  }
}

void store_pending(platform::App& app, const SelectionCapture& capture) {
  // Nothing is kept when PendingCapture is not registered.
  if (PendingCapture* pending = app.state<PendingCapture>()) {
    pending->with([&](std::optional<SelectionCapture>& value) { value = capture; });
  }
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three characters per byte is the worst case, so the string never reallocates.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      // High nibble, then low nibble: a space (0x20) becomes "%20", and the UTF-8 bytes C3 A9
      // become "%C3%A9".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string capture_base_address(std::string_view web_origin) {
  return std::string(web_origin) + "/capture?source=desktop";
}

std::string capture_address(std::string_view web_origin, const SelectionCapture& capture) {
  std::string address = capture_base_address(web_origin);
  if (capture.text) {
    // Only the first kCaptureTextLimit characters go into the address; the whole text stays in the
    // pending capture that capture-context returns.
    address += "&initialText=" + percent_encode(truncate_chars(*capture.text, kCaptureTextLimit).text);
  }
  address += "&sourceApp=" + percent_encode(capture.sourceApp);
  address += "&sourceTitle=" + percent_encode(capture.sourceTitle);
  // Each flag always appears, as the literal "true" or "false".
  address += std::string("&hadSelection=") + flag(capture.hadSelection);
  address += std::string("&duplicate=") + flag(capture.duplicate);
  address += std::string("&truncated=") + flag(capture.truncated);
  return address;
}

bool address_parses(std::string_view address) {
  const auto blank_or_control = [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F;
  };
  // Any space, control character or DEL makes the address fail at once.
  if (std::any_of(address.begin(), address.end(), blank_or_control)) return false;
  const size_t separator = address.find("://");
  if (separator == std::string_view::npos) return false;
  const std::string_view origin = address.substr(0, address.find_first_of("/?#", separator + 3));
  return platform::UrlPattern::parse(std::string(origin) + "/*").ok();
}

std::optional<platform::PhysicalPosition> centred_capture_position(const platform::Monitor& monitor) {
  const double scale = monitor.scale_factor;
  // Rejecting NaN, infinity, zero and negative scales keeps the rounding and saturation below
  // meaningful.
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  const int32_t width = saturate_i32(std::round(kCaptureSize.width * scale));
  const int32_t height = saturate_i32(std::round(kCaptureSize.height * scale));
  const platform::PhysicalRect& area = monitor.work_area;
  // The sums use 64-bit values so they cannot overflow before being saturated. At scale 2 the
  // window is 880 x 860; in a work area at x=0 with width 1920, x = (1920 - 880) / 2 = 520.
  const int64_t x = int64_t{area.x} + (int64_t{area.width} - width) / 2;
  const int64_t y = int64_t{area.y} + (int64_t{area.height} - height) / 2;
  return platform::PhysicalPosition{saturate_i32(x), saturate_i32(y)};
}

platform::Result<platform::Window> ensure_capture_window(platform::App& app) {
  // An existing window is returned as it is, so the options below apply only at creation.
  if (std::optional<platform::Window> existing = app.window(kCaptureWindowLabel)) return *existing;

  const std::string base = capture_base_address(app.context().config.web_origin);
  if (!address_parses(base)) {
    // The built-in web origin is broken: nothing sensible can be shown.
    std::fputs("capture URL is valid\n", stderr);
    std::abort();
  }
  platform::WindowOptions options;
  options.label = kCaptureWindowLabel;
  options.page = platform::WindowPage::remote(base);
  options.title = kCaptureTitle;
  options.inner_size = kCaptureSize;
  options.min_inner_size = kCaptureMinimumSize;
  options.resizable = true;
  options.decorations = false;
  options.visible = false;
  options.always_on_top = false;
  options.centered = true;
  options.utility = true;

  platform::Result<platform::Window> created = app.create_window(options);
  if (!created) return created;
  // The handler captures its own copy of the window handle, which it hides on close requests.
  created->on_event([window = created.value()](const platform::WindowEvent& event) mutable {
    on_capture_window_event(window, event);
  });
  return created;
}

void reapply_capture_zoom(platform::App& app, platform::Window window) {
  // The second timer is scheduled only when the first one runs, so it fires about 1550 ms after
  // this call.
  app.spawn_after(kFirstZoomReset, [app, window]() mutable {
    (void)window.set_zoom(1.0);
    app.spawn_after(kSecondZoomReset, [window]() mutable { (void)window.set_zoom(1.0); });
  });
}

void on_capture_window_event(platform::Window& window, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  // Refusing the close and then hiding keeps the window and its page alive for the next capture.
  event.refuse_close();
  (void)window.hide();
}

void toggle_capture(platform::App& app) {
  if (std::optional<platform::Window> open = app.window(kCaptureWindowLabel)) {
    const platform::Result<bool> visible = open->is_visible();
    // A visibility query that fails counts as hidden, so a new capture starts.
    if (visible.ok() && visible.value()) {
      (void)open->set_focus();
      return;
    }
  }
  // A press while a capture runs starts none: that capture's window comes to the front anyway.
  start_capture(app, [app](const SelectionCapture& capture) mutable { open_capture_window(app, capture); });
}

void open_capture_window(platform::App& app, const SelectionCapture& capture) {
  store_pending(app, capture);
  const std::string address = capture_address(app.context().config.web_origin, capture);

  platform::Result<platform::Window> window = ensure_capture_window(app);
  if (!window) return;
  // Every opening loads the new capture, even when the address is unchanged. The page may share its
  // web process with a page that no longer answers (a script that never returns behind the closed
  // main window, which the watchdog leaves alone): such a process is ended so that the capture opens.
  if (address_parses(address)) (void)window->reload_stuck_page(address);
  (void)window->set_zoom(1.0);
  reapply_capture_zoom(app, window.value());
  // Zoom and position are set before show, so the window appears in its final place.
  place_under_pointer(app, window.value());
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace korvenwyld
