// A private X display for integration tests, started once per test process: Xvfb picks a free
// display number itself, and a window manager (openbox) is added for tests that need one. Both end
// with the test process, however it ends. Include it as "../support/virtual_display.h", after gtest:
// Xlib's macros (None, Bool, Status) would hide names of gtest and of the platform's headers, so this
// header takes back Status itself.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#undef Status

namespace test_support {

struct DisplayOptions {
  bool window_manager = false;
  int width = 1280;  // of the first start; later calls keep the screen they found
  int height = 800;
};

namespace detail {

struct DisplayProcesses {
  pid_t server = -1;
  pid_t window_manager = -1;
  std::string name;
  ~DisplayProcesses() {
    for (pid_t pid : {window_manager, server}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
};

inline DisplayProcesses& processes() {
  static DisplayProcesses running;
  return running;
}

inline void die_with_parent(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }

// Starts argv with its output silenced; pass_fd becomes descriptor 3 of the child. -1 when it
// cannot start. GLib's spawning is safe in a test process that already runs threads.
inline pid_t spawn(const std::vector<std::string>& argv, int pass_fd = -1) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int target_fd = 3;
  GPid pid = -1;
  auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                           G_SPAWN_STDERR_TO_DEV_NULL);
  bool started = g_spawn_async_with_pipes_and_fds(nullptr, args.data(), nullptr, flags, die_with_parent,
                                                  nullptr, -1, -1, -1, pass_fd >= 0 ? &pass_fd : nullptr,
                                                  pass_fd >= 0 ? &target_fd : nullptr, pass_fd >= 0 ? 1 : 0,
                                                  &pid, nullptr, nullptr, nullptr, nullptr);
  return started ? pid : -1;
}

// The display number that Xvfb writes once it accepts connections.
inline std::string read_display_number(int fd, std::chrono::milliseconds limit) {
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (number.empty() || number.back() != '\n') {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, int(left.count())) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) return "";
    number += c;
  }
  number.pop_back();
  return number;
}

// Whether a window manager has announced itself on the root window.
inline bool window_manager_running(Display* display) {
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type;
  int format;
  unsigned long count = 0;
  unsigned long after;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                  &format, &count, &after, &data);
  if (data) XFree(data);
  return status == Success && count == 1;
}

}  // namespace detail

// Starts the display (and the window manager when asked) unless they already run, and points
// DISPLAY at it. Answers an empty text, or what went wrong.
inline std::string start_display(DisplayOptions options = {}) {
  auto& running = detail::processes();
  if (running.server < 0) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "cannot make a pipe for Xvfb";
    std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    running.server =
        detail::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string number = detail::read_display_number(pipe_fds[0], std::chrono::seconds(20));
    ::close(pipe_fds[0]);
    if (running.server < 0 || number.empty()) return "Xvfb did not start";
    running.name = ":" + number;
    ::setenv("DISPLAY", running.name.c_str(), 1);
  }
  if (options.window_manager && running.window_manager < 0) {
    running.window_manager = detail::spawn({"openbox", "--sm-disable"});
    if (running.window_manager < 0) return "openbox did not start";
    Display* display = XOpenDisplay(running.name.c_str());
    if (!display) return "cannot connect to " + running.name;
    // The window manager announces itself with a property of the root window.
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ready = detail::window_manager_running(display);
    while (!ready) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd readable{ConnectionNumber(display), POLLIN, 0};
      ::poll(&readable, 1, int(left.count()));
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
      }
      ready = detail::window_manager_running(display);
    }
    XCloseDisplay(display);
    if (!ready) return "openbox did not take over the display";
  }
  return "";
}

}  // namespace test_support
