// Windows that host one web view each, and the monitors they stand on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace platform {

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool contains(double px, double py) const {
    return px >= x && py >= y && px < double(x) + width && py < double(y) + height;
  }
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalRect bounds;     // the whole screen, physical pixels
  PhysicalRect work_area;  // without panels and docks, physical pixels
  double scale_factor = 1.0;
};

struct WindowPage {
  enum class Kind { Packaged, Remote };
  Kind kind = Kind::Packaged;
  std::string location;  // "index.html" for a packaged page, an address for a remote one
  static WindowPage packaged(std::string path) { return {Kind::Packaged, std::move(path)}; }
  static WindowPage remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

struct WindowOptions {
  std::string label;
  WindowPage page;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool always_on_top = false;
  bool centered = false;
  bool zoom_hotkeys = false;  // page-zoom shortcuts ask the page-zoom command through the bridge
  // A helper window of the application: the desktop keeps it out of the taskbar and the pager, where
  // the application shows by its main window alone.
  bool utility = false;
};

enum class WindowEventKind {
  CloseRequested,
  Focused,
  Moved,
  Resized,
  Destroyed,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Focused;
  bool focused = false;       // Focused: gained (true) or lost (false)
  PhysicalPosition position;  // Moved: the new outer position
  // A close request that a handler refuses leaves the window in place.
  void refuse_close() const {
    if (close_refused) *close_refused = true;
  }
  bool* close_refused = nullptr;
};

class App;
using WindowEventHandler = std::function<void(const WindowEvent&)>;

struct WindowImpl;

// A cheap handle. Operations may be called from any thread; the backend carries them out on the
// main thread, and those that answer a value wait for it.
class Window {
 public:
  explicit Window(std::shared_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}

  const std::string& label() const;

  Status show();
  Status hide();
  Status set_focus();
  Status minimize();
  Status unminimize();
  Status maximize();
  Status unmaximize();
  Status close();  // a close request, as the window's close button makes
  Result<bool> is_visible() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_focused() const;
  Result<PhysicalPosition> outer_position() const;
  Status set_position(PhysicalPosition position);
  Result<LogicalSize> inner_size() const;
  Result<double> scale_factor() const;
  Result<std::string> title() const;

  void on_event(WindowEventHandler handler);

  // The web view's current address, navigation and page zoom.
  Result<std::string> url() const;
  Status navigate(std::string_view url);
  // Navigates a page that may have stopped answering: a web process that does not answer is ended
  // first, and the other pages it ran load again.
  Status reload_stuck_page(std::string_view url);
  // The factor the page is drawn at, whatever text scaling the desktop asks for.
  Status set_zoom(double factor);

  // Sends an event through this window; it reaches every page, in any window, that listens for it.
  Status emit(std::string_view event, const Json& payload);

  const std::shared_ptr<WindowImpl>& impl() const { return impl_; }

 private:
  std::shared_ptr<WindowImpl> impl_;
};

}  // namespace platform
