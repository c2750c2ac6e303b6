/*
 * Decides from a window class whether a window belongs to a terminal emulator: the class is
 * lower-cased and looked up in a fixed list.
 */
#include "main/terminal_apps.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "ascii_case.h"

namespace korvenwyld {
namespace {

// The window classes of common terminal emulators, in lower case and in order.
constexpr std::string_view kTerminalClasses[] = {
    "alacritty",
    "aterm",
    "com.mitchellh.ghostty",
    "com.raggesilver.blackbox",
    "contour",
    "cool-retro-term",
    "deepin-terminal",
    "eterm",
    "extraterm",
    "foot",
    "footclient",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "hyper",
    "io.elementary.terminal",
    "kgx",
    "kitty",
    "konsole",
    "kterm",
    "lxterminal",
    "mate-terminal",
    "mlterm",
    "org.gnome.console",
    "org.gnome.ptyxis",
    "org.wezfurlong.wezterm",
    "pantheon-terminal",
    "qterminal",
    "rio",
    "roxterm",
    "rxvt",
    "sakura",
    "st",
    "st-256color",
    "tabby",
    "terminal",
    "terminator",
    "terminology",
    "termite",
    "tilda",
    "tilix",
    "urxvt",
    "uxterm",
    "wezterm",
    "xfce4-terminal",
    "xterm",
    "yakuake",
};

}  // namespace

bool is_terminal_window_class(std::string_view window_class) {
  const std::string lower = platform::ascii_lower(window_class);
  // binary_search needs kTerminalClasses in ascending byte order, and an entry added out of place
  // can silently stop matching. Lower-casing first lets "Kitty" match "kitty".
  return std::binary_search(std::begin(kTerminalClasses), std::end(kTerminalClasses), lower);
}

}  // namespace korvenwyld
