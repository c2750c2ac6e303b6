// Driving and inspecting the in-memory backend from tests. Time is virtual: it moves only when a
// test advances it (or sleeps on its own thread, which advances it by the same amount).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/builder.h"
#include "platform/services.h"
#include "platform/tray.h"

namespace platform::sim {

struct WindowRecord {
  WindowOptions options;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  PhysicalPosition position;
  std::string url;  // the web view's current address
  std::vector<std::string> navigations;  // every navigate(), in order
  double zoom = 1.0;
  std::vector<std::pair<Instant, double>> zoom_changes;  // every set_zoom(), with its virtual time
  int show_calls = 0;
  int focus_calls = 0;
};

struct EmittedEvent {
  std::string window;  // the window it was sent through
  std::string name;
  Json payload;
};

struct TrayRecord {
  TrayOptions options;  // tooltip, title and menu hold the current values
};

struct Notification {
  std::string title;
  std::string body;
};

struct Dialog {
  dialogs::MessageDialog dialog;
  std::function<void(bool)> on_answer;
};

// Operations that a test can make fail. Each counter fails the next N calls of its operation.
struct Faults {
  int create_window = 0;
  int show = 0;
  int hide = 0;
  int focus = 0;
  int set_position = 0;
  int navigate = 0;
  int zoom = 0;
  int emit = 0;
  int url = 0;
  int is_visible = 0;
  int is_minimized = 0;
  int monitor_query = 0;
  int cursor_position = 0;
  std::optional<int> menu_item_at;  // fail creating the menu item with this index in the next build
  int menu = 0;
  int tray_create = 0;
  int login_query = 0;
  int login_enable = 0;
  int login_disable = 0;
  int notify = 0;
  int clipboard_open = 0;
  int clipboard_write = 0;
  int hotkey_register = 0;
  int spawn_thread = 0;
  int config_dir = 0;
};

struct World {
  std::recursive_mutex mutex;

  std::map<std::string, WindowRecord> windows;
  std::vector<std::string> window_order;  // labels in creation order
  std::vector<EmittedEvent> events;

  std::vector<Monitor> monitors;
  std::optional<size_t> primary;  // index into monitors
  PhysicalPosition cursor;

  std::optional<TrayRecord> tray;
  std::vector<MenuItem> made_items;  // items made in the last menu build

  bool login_item_enabled = false;
  std::vector<Notification> notifications;
  std::function<void(App&, const std::string&)> notification_handler;
  std::deque<Dialog> dialogs;  // unanswered dialogs

  // The system clipboard: absent means it holds no text.
  std::optional<std::string> clipboard;
  // What the front application does when it receives the copy keystroke.
  std::function<void(World&)> on_copy_keystroke;
  bool key_synthesis_available = true;
  std::vector<std::string> key_log;  // "press Control", "click C", "release Control"
  std::optional<FrontWindow> front_window;

  std::vector<Accelerator> hotkeys;
  hotkey::Handler hotkey_handler;

  std::vector<std::string> stderr_lines;
  std::optional<int> exit_code;
  std::vector<std::string> service_order;  // names of the services the builder started

  std::filesystem::path config_dir;  // the per-user configuration folder

  // Updater: what the next check finds.
  std::optional<std::string> available_update;
  int update_checks = 0;
  int update_installs = 0;

  Faults faults;
};

struct Options {
  std::filesystem::path config_dir;  // a fresh temporary folder when empty
  LocalDateTime local_time{2026, 12, 16, 9, 0, 0};
};

// A running application on the in-memory backend; the calling thread is its main thread.
App make_app(Options options = {});
App make_app(Options options, AppContext context);

World& world(App& app);

// Moves virtual time forward, running every task, tick and sleeper that falls due, in order.
void advance(App& app, Duration duration);
// Waits until every thread of the backend is blocked on virtual time or finished.
void settle(App& app);
void set_local_time(App& app, LocalDateTime time);

// Desktop actions.
void send_window_event(App& app, const std::string& label, WindowEvent event);  // close refusal lands in the record
bool request_close(App& app, const std::string& label);  // answers whether the window was kept
void click_tray_item(App& app, const std::string& id);
void press_hotkey(App& app, HotkeyState state = HotkeyState::Pressed);
void click_notification(App& app, const std::string& action);
void answer_dialog(App& app, bool agreed);

// A page call through the admission check and the registered command handler.
Result<Json> invoke(App& app, const std::string& window_label, const PageOrigin& origin,
                    const std::string& command, Json args);
void set_command_handler(App& app, CommandHandler handler);

}  // namespace platform::sim
