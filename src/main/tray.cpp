/*
 * Builds and updates the tray icon. Its tooltip and title come from the current task and stop
 * time, and its menu from the login-item, pill and reminder settings plus the task's own items.
 * build_tray creates the tray once, and refresh_tray re-renders it, going through the main thread
 * when called from elsewhere; render_tray also pushes presence to the pill. Menu clicks reach
 * on_tray_menu_event by item id, so the ids in the menu, in kDisplayOrder and in the dispatch must
 * match.
 */
#include "main/tray.h"

#include <array>
#include <string_view>
#include <vector>

#include "main/capture_window.h"
#include "main/mark_done.h"
#include "main/reactions.h"
#include "main/text.h"
#include "pill/pill_window.h"
#include "pill/prefs.h"
#include "platform/services.h"
#include "stop_alerts/stop_reminders_switch.h"

namespace korvenwyld {
namespace {

using platform::MenuItem;

// The tooltip has room for more of the title than the short title next to the icon.
constexpr size_t kTooltipTaskLimit = 60;
constexpr size_t kTitleTaskLimit = 24;

// Items are shown in this order; a made item whose id is missing here is dropped from the menu.
constexpr std::array<std::string_view, 9> kDisplayOrder = {
    "presence-now", "presence-done", "presence-undo", "toggle-pill", "toggle-stop-reminders",
    "capture",      "open",          "autostart",     "quit"};

// Plain items always pass false for checked, and check items are always enabled.
MenuItem plain(std::string id, std::string label, bool enabled = true) {
  return {std::move(id), std::move(label), MenuItem::Kind::Plain, enabled, false};
}

MenuItem check(std::string id, std::string label, bool checked) {
  return {std::move(id), std::move(label), MenuItem::Kind::Check, true, checked};
}

void toggle_login_item(platform::App& app) {
  const platform::Result<bool> enabled = platform::login_item::is_enabled(app);
  // When the login-item state cannot be read, toggling enables it.
  if (enabled.ok() && enabled.value()) {
    (void)platform::login_item::disable(app);
  } else {
    (void)platform::login_item::enable(app);
  }
  (void)refresh_tray(app, current_presence(app));
}

void toggle_stop_reminders(platform::App& app) {
  // Turning reminders off happens here. Turning them on runs through app.spawn, and
  // enable_stop_reminders_from_tray refreshes the tray itself.
  if (read_app_prefs(app).stopRemindersEnabled) {
    set_stop_reminders_enabled(app, false);
    (void)refresh_tray(app, current_presence(app));
  } else {
    app.spawn([app]() mutable { enable_stop_reminders_from_tray(app); });
  }
}

platform::Status render_tray(platform::App& app, const PresenceData& presence) {
  emit_presence_to_pill(app);
  std::optional<platform::Tray> tray = platform::tray::by_id(app, kTrayId);
  // With no tray under kTrayId there is nothing to update, and that is not reported as an error.
  if (!tray) return {};
  (void)tray->set_tooltip(format_presence_label(presence.now, presence.stop_at));
  (void)tray->set_title(format_presence_short_title(presence.now, presence.stop_at));
  platform::Result<platform::Menu> menu = build_tray_menu(app, presence);
  if (!menu) return menu.error();
  (void)tray->set_menu(std::move(menu).value());
  return {};
}

}  // namespace

std::string format_presence_label(const std::optional<std::string>& task,
                                  const std::optional<std::string>& stop_at) {
  const std::optional<std::string> title = sanitize_presence_task(task, kTooltipTaskLimit);
  // Example: the task "Write report" with "17:30" gives "Now: Write report · stops 5:30 pm".
  // Without a task the label is the program name alone.
  if (!title) return "Korvenwyld";
  const std::optional<std::string> time = parse_and_format_stop_at(stop_at);
  if (!time) return "Now: " + *title;
  return "Now: " + *title + " \u00B7 stops " + *time;
}

std::string format_presence_short_title(const std::optional<std::string>& task,
                                        const std::optional<std::string>& stop_at) {
  const std::optional<std::string> title = sanitize_presence_task(task, kTitleTaskLimit);
  // With no task the short title is the empty string.
  if (!title) return "";
  const std::optional<std::string> time = parse_and_format_stop_at(stop_at);
  if (!time) return *title;
  return *title + " \u00B7 " + *time;
}

platform::Result<platform::Menu> build_tray_menu(platform::App& app, const PresenceData& presence) {
  const platform::Result<bool> login_item = platform::login_item::is_enabled(app);
  const bool autostart_checked = login_item.ok() && login_item.value();
  const DesktopPrefs prefs = read_app_prefs(app);
  const bool pill_visible = prefs.pillVisible;
  const bool reminders_enabled = prefs.stopRemindersEnabled;
  // Both the task text and its id are needed before the task items are added.
  const bool has_task = presence.now && presence.id;

  // Made in this order, the task items last; shown in kDisplayOrder.
  std::vector<MenuItem> wanted = {
      plain("capture", "Quick capture  (Ctrl/Cmd+Shift+F)"),
      check("toggle-pill", pill_visible ? "Hide Now pill" : "Show Now pill", pill_visible),
      check("toggle-stop-reminders", "Stop reminders", reminders_enabled),
      plain("open", "Open Korvenwyld"),
      check("autostart", "Start at sign-in", autostart_checked),
      plain("quit", "Quit Korvenwyld"),
  };
  if (has_task) {
    // This item is disabled and shows the raw task text, not the sanitized title.
    wanted.push_back(plain("presence-now", "Now: " + *presence.now, false));
    wanted.push_back(plain("presence-done", "Mark done"));
  }
  if (presence.undo) wanted.push_back(plain("presence-undo", "Undo: " + presence.undo->title));

  // Every item goes through platform::tray::make_item before the menu is built, and the first
  // failure aborts the whole menu.
  std::vector<MenuItem> made;
  for (MenuItem& item : wanted) {
    platform::Result<MenuItem> result = platform::tray::make_item(app, std::move(item));
    if (!result) return result.error();
    made.push_back(std::move(result).value());
  }

  std::vector<MenuItem> shown;
  // The order of the menu comes from kDisplayOrder, not from the order in which the items were
  // made.
  for (std::string_view id : kDisplayOrder) {
    for (MenuItem& item : made) {
      if (item.id == id) shown.push_back(std::move(item));
    }
  }
  return platform::tray::make_menu(app, std::move(shown));
}

platform::Status build_tray(platform::App& app) {
  const PresenceData presence = current_presence(app);
  platform::Result<platform::Menu> menu = build_tray_menu(app, presence);
  if (!menu) return menu.error();
  platform::TrayOptions options;
  options.id = kTrayId;
  options.icon = app.context().default_icon;
  options.tooltip = format_presence_label(presence.now, presence.stop_at);
  options.title = format_presence_short_title(presence.now, presence.stop_at);
  options.menu = std::move(menu).value();
  options.menu_on_left_click = true;
  options.on_menu_event = on_tray_menu_event;
  platform::Result<platform::Tray> tray = platform::tray::create(app, std::move(options));
  if (!tray) return tray.error();
  return {};
}

platform::Status refresh_tray(platform::App& app, const PresenceData& presence) {
  // On the main thread the given snapshot is rendered at once and its status returned; from any
  // other thread the returned status is always empty.
  if (app.on_main_thread()) return render_tray(app, presence);
  // A snapshot taken here may reach the main thread after a newer one was rendered there, so the
  // main thread renders the presence as it stands when it gets to this refresh.
  app.run_on_main([app]() mutable { (void)render_tray(app, current_presence(app)); });
  return {};
}

// Ids not listed here are ignored.
void on_tray_menu_event(platform::App& app, const std::string& item_id) {
  if (item_id == "capture") {
    toggle_capture(app);
  } else if (item_id == "open") {
    show_main_window(app);
  } else if (item_id == "quit") {
    flush_pill_position(app);
    app.exit(0);
  } else if (item_id == "autostart") {
    toggle_login_item(app);
  } else if (item_id == "presence-done") {
    handle_tray_mark_done(app);
  } else if (item_id == "presence-undo") {
    handle_tray_undo(app);
  } else if (item_id == "toggle-pill") {
    toggle_pill_from_tray(app);
  } else if (item_id == "toggle-stop-reminders") {
    toggle_stop_reminders(app);
  }
}

// Runs on a spawned thread from toggle_stop_reminders, so refresh_tray hands the rendering over to
// the main thread.
void enable_stop_reminders_from_tray(platform::App& app) {
  set_stop_reminders_enabled(app, true);
  (void)refresh_tray(app, current_presence(app));
}

}  // namespace korvenwyld
