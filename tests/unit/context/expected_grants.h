// What each page may call, written out independently of config/: the commands granted by window
// and origin, and the platform commands of the shell pages.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace expected {

// admitted grants platform commands only to Packaged pages and admits nothing at all from
// Elsewhere.
enum class Origin { Packaged, WebHost, Elsewhere };

// The platform commands that packaged pages in main and capture may call, service by service.
inline std::set<std::string> shell_page_platform_keys() {
  // Commands are written with underscores, as the platform's command names are; a service holding
  // a hyphen, such as global-shortcut, keeps it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> services = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
        "title",
        // named one by one
        "close", "hide", "show", "set_focus", "minimize", "maximize", "unmaximize", "toggle_maximize",
        "start_dragging"}},
      {"global-shortcut", {"is_registered", "register", "unregister"}},
      {"opener", {"open_url"}},
      {"process", {"exit", "restart"}},
      {"updater", {"check", "download_and_install"}},
  };
  std::set<std::string> keys;
  for (const auto& [service, commands] : services) {
    // Keys take the form "plugin:<service>|<command>", e.g. "plugin:window|close"; the lists give
    // 8+4+5+22+8+1+12+4+37+3+1+2+2 = 109 keys.
    for (const auto& command : commands) keys.insert("plugin:" + service + "|" + command);
  }
  return keys;
}

// Linear membership test over a short list of literals.
inline bool in(std::string_view value, std::initializer_list<std::string_view> options) {
  for (auto option : options) {
    if (value == option) return true;
  }
  return false;
}

// Whether a page of this origin in the window with this label may call the command key.
inline bool admitted(const std::string& key, std::string_view window, Origin origin) {
  // Built once, on first call, and reused afterwards.
  static const std::set<std::string> platform_keys = shell_page_platform_keys();
  bool packaged = origin == Origin::Packaged;
  bool known_page = origin != Origin::Elsewhere;
  bool shell_window = in(window, {"main", "capture"});
  // Rules are tried in order and the first that matches the key decides, e.g. capture-done is
  // admitted from window "capture" with origin WebHost, but never from "now-pill".
  if (in(key, {"capture-context", "capture-done", "page-alive"})) return shell_window && known_page;
  if (key == "set-presence") return window == "main" && known_page;
  // Only the packaged page in now-pill may call these; the web host is refused even in that
  // window.
  if (in(key, {"get-presence", "pill-done"})) return window == "now-pill" && packaged;
  // listen is the one platform key also open to web-host pages in the shell windows and to the
  // packaged pill.
  if (key == "plugin:event|listen") return (shell_window && known_page) || (window == "now-pill" && packaged);
  // start_dragging extends the packaged-only rule for platform keys to now-pill as well.
  if (key == "plugin:window|start_dragging") return (shell_window || window == "now-pill") && packaged;
  // Any other key must be a listed platform key called from a packaged page in main or capture,
  // e.g. "plugin:process|exit" from main with origin WebHost is refused.
  return platform_keys.contains(key) && shell_window && packaged;
}

// Every key that some page may call.
inline std::set<std::string> granted_keys() {
  std::set<std::string> keys = shell_page_platform_keys();
  // The 109 platform keys plus these 6 application commands give 115; capture-selection is absent
  // from this list.
  keys.insert({"capture-context", "capture-done", "page-alive", "set-presence", "get-presence", "pill-done"});
  return keys;
}

}  // namespace expected
