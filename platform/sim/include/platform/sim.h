// Driving and inspecting the in-memory backend from tests. Time is virtual: it moves only when a
// test advances it (or sleeps on its own thread, which advances it by the same amount).
//
// The thread that calls make_app is the application's main thread. Every thread the backend starts
// (tasks, ticks, dedicated threads, notification clicks, dialog answers) is a real thread whose
// sleeps wait for virtual time. Read and change the World only while those threads are settled:
// after advance, settle or a desktop action, all of which settle before they return. A thread
// that waits for anything other than virtual time (a lock held by the test, say) stalls settle.
//
// An app lives until the end of the test that made it (or until its last handle goes, if sooner):
// then its sleeping threads unwind, its handlers are dropped and its temporary folder is removed.
// Code that catches every exception around a sleep keeps its thread from unwinding. Outside a test
// (a benchmark, a fuzz target) end an app with end() when its own handlers hold handles of it.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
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
  std::string url;                       // the web view's current address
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

// What the window-state service saved for one window in an earlier run.
struct SavedWindowState {
  std::optional<PhysicalPosition> position = {};  // applied only when a monitor contains it
  std::optional<LogicalSize> size = {};
  bool visible = true;
};

struct TrayRecord {
  // Tooltip, title and menu hold the current values. Changes asked for on another thread land when
  // the main thread runs its posted work, as on a real desktop.
  TrayOptions options;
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
// The error of an injected fault reads "<operation>: simulated failure".
struct Faults {
  int create_window = 0;
  int show = 0;
  int hide = 0;
  int focus = 0;
  int unminimize = 0;
  int set_position = 0;
  int navigate = 0;
  int zoom = 0;
  int emit = 0;
  int url = 0;
  int is_visible = 0;
  int is_minimized = 0;
  int monitor_query = 0;
  int cursor_position = 0;
  // Fails making the item with this index (from 0) in the next menu build. A build starts with the
  // first item made after a menu, after a failed item or after creation.
  std::optional<int> menu_item_at;
  int menu = 0;
  int tray_create = 0;
  int login_query = 0;
  int login_enable = 0;
  int login_disable = 0;
  int notify = 0;
  int clipboard_open = 0;
  int clipboard_write = 0;
  int key_press = 0;
  int key_click = 0;
  int key_release = 0;
  int hotkey_register = 0;
  int updater = 0;
  int update_check = 0;
  int update_install = 0;
  int spawn_thread = 0;
  int config_dir = 0;
};

struct World {
  std::recursive_mutex mutex;

  // Windows that exist now; a destroyed window leaves both.
  std::map<std::string, WindowRecord> windows;
  std::vector<std::string> window_order;  // labels in creation order
  std::vector<EmittedEvent> events;
  // Used when the builder was given a WindowStateService: creating a window that it does not skip
  // applies the saved state, and shows and focuses the window when it was saved visible or when
  // nothing is saved for its label.
  std::map<std::string, SavedWindowState> saved_window_state;

  // make_app starts with one monitor, "sim-0": bounds (0, 0) 1920 x 1080, work area (0, 32)
  // 1920 x 1048, scale 1, primary.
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
  // The text selected in the front window, readable without a copy; absent when there is none.
  std::optional<std::string> selected_text;
  // What the front application does when it receives the copy keystroke.
  std::function<void(World&)> on_copy_keystroke;
  bool key_synthesis_available = true;
  bool keys_held = false;            // the user holds a key down
  std::vector<std::string> key_log;  // "press Control", "click C", "release Control"
  std::optional<FrontWindow> front_window;

  std::vector<Accelerator> hotkeys;
  hotkey::Handler hotkey_handler;

  std::vector<std::string> opened_urls;  // addresses handed to the opener

  std::vector<std::string> stderr_lines;
  std::optional<int> exit_code;
  std::vector<std::string> service_order;  // names of the services the builder started

  // The per-user configuration folder: Options::config_dir, else a fresh temporary folder that is
  // removed with the app.
  std::filesystem::path config_dir;

  // Updater: what the next check finds.
  std::optional<std::string> available_update;
  int update_checks = 0;
  int update_installs = 0;

  Faults faults;
};

struct Options {
  std::filesystem::path config_dir;  // used as given, and left in place; a fresh temporary folder when empty
  // Where local time starts. The system clock starts at the same reading taken as UTC.
  LocalDateTime local_time{2026, 12, 16, 9, 0, 0};
};

// A running application on the in-memory backend; the calling thread is its main thread. Without a
// context it has product "Korvenwyld", version "0.1.13", identifier "com.korvenwyld.app", web origin
// "http://127.0.0.1:47813", a 32 x 32 default icon and an admission check that admits nothing.
// monotonic_now starts at 100 hours, never at zero.
App make_app(Options options = {});
App make_app(Options options, AppContext context);

World& world(App& app);

// Moves virtual time forward, running every task, tick and sleeper that falls due, in order.
void advance(App& app, Duration duration);
// Any duration; also keeps an unqualified call from finding std::advance.
template <class Rep, class Period>
void advance(App& app, std::chrono::duration<Rep, Period> duration) {
  advance(app, std::chrono::duration_cast<Duration>(duration));
}
// Waits until every thread of the backend is blocked on virtual time or finished, running the
// work posted to the main thread meanwhile.
void settle(App& app);
// Local time reads this from now on, moving with virtual time.
void set_local_time(App& app, LocalDateTime time);

// Ends the app now, as the end of the test does: its threads stop (a sleeping one unwinds) and its
// handlers, shared state and temporary folder go. Test thread only.
void end(App& app);

// Desktop actions, called on the test thread; each settles before it returns. Handlers run where
// the desktop runs them: window, tray and hotkey handlers on the test thread; notification clicks,
// dialog answers and second launches on a backend thread. Operations change records only: window
// events come from these actions alone.
// Dispatches the event to the window's handlers and notes Focused and Moved in the record; a close
// request goes as request_close does.
void send_window_event(App& app, const std::string& label, WindowEvent event);
// A close request; when no handler refuses it the window is destroyed (Destroyed is dispatched).
// Answers whether the window was kept.
bool request_close(App& app, const std::string& label);
void click_tray_item(App& app, const std::string& id);
// The first registered hotkey.
void press_hotkey(App& app, HotkeyState state = HotkeyState::Pressed);
// Runs the notification handler on a backend thread.
void click_notification(App& app, const std::string& action);
// Answers the oldest unanswered dialog, on a backend thread.
void answer_dialog(App& app, bool agreed);
// A later launch handing over: the single-instance service's callback runs on a pool thread.
void launch_second_instance(App& app, std::vector<std::string> args, std::string cwd);

// A page call through the admission check and the registered command handler (the builder's, or
// the one set here). An unhandled name answers "command <name> not found".
Result<Json> invoke(App& app, const std::string& window_label, const PageOrigin& origin,
                    const std::string& command, Json args);
void set_command_handler(App& app, CommandHandler handler);

}  // namespace platform::sim
