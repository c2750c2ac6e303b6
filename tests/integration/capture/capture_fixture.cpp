/*
 * Keeps one X connection for looking at the display, one built App for every test, and helpers
 * that start other X clients as child processes. Every child started through start() is recorded
 * in processes_, and TearDown stops them newest first, so no test leaves a program running. run()
 * and the waits pump the main loop instead of blocking, so this process can still answer selection
 * requests from the clients it runs. The clipboard helpers drop the clipboard, hand it to xclip,
 * and read it back through another xclip.
 */
#include "capture_fixture.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "../support/virtual_display.h"
#include "platform/builder.h"

namespace capture_test {

// Opens once, on the first call, on the display the environment names; every later call returns
// the same connection, even a null one from a failed open.
Display* test_display() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

// With False, a missing atom is created rather than answered as None.
Atom atom(const char* name) { return XInternAtom(test_display(), name, False); }

::Window clipboard_owner() { return XGetSelectionOwner(test_display(), atom("CLIPBOARD")); }

void CaptureTest::SetUp() {
  // start_display answers an empty string on success and the error text otherwise.
  ASSERT_EQ(test_support::start_display({.window_manager = true}), "");
  // The test display has no accessibility bus to look for.
  setenv("NO_AT_BRIDGE", "1", 1);
  // Building the shared App here reports a failed build at setup, before the test body.
  app();
}

void CaptureTest::TearDown() {
  while (!processes_.empty()) stop(processes_.back());
}

platform::App& CaptureTest::app() {
  // Built once per process; if the build throws, the static stays unset and the next call tries
  // again.
  static platform::App app = [] {
    platform::AppContext context;
    context.config.product_name = "Korvenwyld";
    context.config.version = "0.1.13";
    context.config.app_identifier = "com.korvenwyld.app";
    auto built = platform::Builder().build(std::move(context));
    if (!built) throw std::runtime_error("build failed: " + built.error().message);
    return *built;
  }();
  return app;
}

GSubprocess* CaptureTest::start(const std::vector<std::string>& argv, GSubprocessFlags flags) {
  // The pointers point into argv's strings, which outlive the call; the trailing null ends the
  // list.
  std::vector<const gchar*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(args.data(), flags, &error);
  if (!process) {
    ADD_FAILURE() << "cannot start " << argv.front() << ": " << error->message;
    g_error_free(error);
    return nullptr;
  }
  processes_.push_back(process);
  return process;
}

// Accepts null, which start() answers on failure.
void CaptureTest::stop(GSubprocess* process) {
  if (!process) return;
  g_subprocess_force_exit(process);
  // Waiting reaps the child before its last reference is dropped.
  g_subprocess_wait(process, nullptr, nullptr);
  // TearDown's loop ends only because each stop removes its process from processes_.
  std::erase(processes_, process);
  g_object_unref(process);
}

Outcome CaptureTest::run(const std::vector<std::string>& argv) {
  Outcome outcome;
  GSubprocess* process =
      start(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  if (!process) return outcome;
  // Lives on this stack frame, and the callback writes into it.
  struct Communication {
    bool done = false;
    GBytes* out = nullptr;
  } communication;
  g_subprocess_communicate_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& communication = *static_cast<Communication*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &communication.out, nullptr, nullptr);
        communication.done = true;
      },
      &communication);
  // Gives the program 20 s; past that it is killed.
  outcome.ended = pump_until([&] { return communication.done; }, 20s);
  if (!outcome.ended) {
    // The answer arrives once the pipes close; it must not outlive this frame.
    g_subprocess_force_exit(process);
    pump_until([&] { return communication.done; });
  }
  if (communication.out) {
    gsize size = 0;
    // A null data pointer with size 0 becomes an empty string.
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(communication.out, &size));
    outcome.out.assign(bytes ? bytes : "", size);
    g_bytes_unref(communication.out);
  }
  // exit_status stays -1 when the program timed out or did not exit normally.
  if (outcome.ended && g_subprocess_get_if_exited(process))
    outcome.exit_status = g_subprocess_get_exit_status(process);
  stop(process);
  return outcome;
}

GSubprocess* CaptureTest::show_selection_app(const std::string& title, const std::string& wm_class,
                                             const std::string& text) {
  // Found relative to this source file's own path.
  static const std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "../../e2e/tools/selection_app.py").lexically_normal();
  GSubprocess* process =
      start({"/usr/bin/python3", script, "--title", title, "--wm-class", wm_class, "--text", text},
            G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
  // The window manager may still name a window of an earlier client whose id the app's window now
  // reuses, before that window has all its properties: wait for both.
  const std::string class_name = wm_class.substr(wm_class.find(',') + 1);
  // class_name is the part after the first comma: "sel,Selection" gives "Selection", and a
  // wm_class with no comma gives the whole string, since npos + 1 wraps to 0.
  bool in_front = pump_until(
      [&] {
        auto front = platform::frontmost::query(app());
        return front.ok() && front->title == title && front->app_name == class_name;
      },
      30s);
  EXPECT_TRUE(in_front) << "the selection app did not come to the front";
  return process;
}

void CaptureTest::close_selection_app(GSubprocess* process, const std::string& class_name) {
  stop(process);
  EXPECT_TRUE(pump_until([&] {
    auto front = platform::frontmost::query(app());
    // A failed query counts as the window manager having moved on.
    return !front.ok() || front->app_name != class_name;
  })) << "the window manager still names the closed app as active";
}

std::string CaptureTest::start_display_without_xtest() {
  int fds[2];
  // The read end is closed below, and close-on-exec keeps it out of children.
  if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) return "";
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  // Xvfb writes its display number to descriptor 3 once it accepts connections.
  g_subprocess_launcher_take_fd(launcher, fds[1], 3);
  // -extension XTEST leaves that extension out of this server.
  const gchar* argv[] = {"Xvfb", "-displayfd", "3", "-extension", "XTEST", "-nolisten", "tcp", nullptr};
  GSubprocess* server = g_subprocess_launcher_spawnv(launcher, argv, nullptr);
  g_object_unref(launcher);
  if (server) processes_.push_back(server);
  // Without this, read would block the main loop until Xvfb wrote.
  g_unix_set_fd_nonblocking(fds[0], TRUE, nullptr);
  std::string number;
  bool complete = pump_until(
      [&] {
        char c;
        // Collects bytes up to the newline: "99\n" gives ":99".
        while (::read(fds[0], &c, 1) == 1) {
          if (c == '\n') return true;
          number += c;
        }
        return false;
      },
      20s);
  ::close(fds[0]);
  // On failure the server, if started, stays in processes_ for TearDown to stop.
  return server && complete && !number.empty() ? ":" + number : "";
}

GSubprocess* CaptureTest::own_clipboard_elsewhere(const std::string& bytes, const std::string& target) {
  // From an empty clipboard, the new owner is xclip.
  XSetSelectionOwner(test_display(), atom("CLIPBOARD"), None, CurrentTime);
  // Waits until the server has handled the release, so xclip becomes the next owner.
  XSync(test_display(), False);
  // -quiet keeps xclip in the foreground, so this process is the owner and stop() can end it.
  GSubprocess* xclip =
      start({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"},
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                             G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  if (!xclip) return nullptr;
  GOutputStream* input = g_subprocess_get_stdin_pipe(xclip);
  EXPECT_TRUE(g_output_stream_write_all(input, bytes.data(), bytes.size(), nullptr, nullptr, nullptr));
  // Closing stdin tells xclip the input is complete.
  EXPECT_TRUE(g_output_stream_close(input, nullptr, nullptr));
  EXPECT_TRUE(pump_until([] { return clipboard_owner() != None; })) << "xclip did not take the clipboard";
  return xclip;
}

std::optional<std::string> CaptureTest::read_clipboard_elsewhere(const std::string& target) {
  Outcome outcome = run({"xclip", "-selection", "clipboard", "-o", "-t", target});
  // Absent when xclip timed out or exited with a nonzero status.
  if (!outcome.ended || outcome.exit_status != 0) return std::nullopt;
  return outcome.out;
}

}  // namespace capture_test
