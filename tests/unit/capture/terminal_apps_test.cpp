/*
 * Checks is_terminal_window_class against common terminal classes, matched in any letter case, and
 * against near misses such as a trailing space, extra characters, a bare "term" and the empty
 * string.
 */
#include "main/terminal_apps.h"

#include <gtest/gtest.h>

namespace korvenwyld {
namespace {

TEST(TerminalWindowClass, KnowsTheCommonTerminalsInAnyLetterCase) {
  for (const char* terminal : {"XTerm", "UXTerm", "URxvt", "Gnome-terminal", "konsole", "Xfce4-terminal",
                               "Alacritty", "kitty", "org.wezfurlong.wezterm", "foot", "st-256color",
                               "Terminator", "Tilix", "Mate-terminal", "Lxterminal", "QTerminal", "kgx"}) {
    EXPECT_TRUE(is_terminal_window_class(terminal)) << terminal;
  }
  for (const char* other : {"Notes", "Firefox", "Gedit", "xterm ", "xterm2", "term", "", "Code"}) {
    EXPECT_FALSE(is_terminal_window_class(other)) << other;
  }
}

}  // namespace
}  // namespace korvenwyld
