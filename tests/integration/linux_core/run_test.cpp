/*
 * Integration tests for an app's run from build to end: the setup hook's thread and order, the
 * exit code and message of a failed setup, terminate, interrupt and hangup ending like Quit,
 * losing the X display, a file-size limit during the state save, windows destroyed when the run
 * ends, the start order of services, the config folder's XDG rules, and a build with no display.
 * Tests that change the whole process, such as killing the display, lowering an rlimit or dropping
 * DISPLAY, run themselves again as a child through is_child_run and run_child_test. The parent
 * then checks the child's exit status and the files it left behind. A spawn_after of 30 seconds
 * that exits with 99 acts as a deadline, so a run that hangs fails its check for another code.
 */
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app_internal.h"
#include "atomic_file.h"
#include "fixture.h"
// After gtest, whose names Xlib's macros would hide.
#include "../support/virtual_display.h"
#include "main_thread.h"
#include "window_state.h"

namespace linux_core_test {
namespace {

using platform::Builder;

class RunTest : public DesktopTest {};

TEST_F(RunTest, SetupRunsFirstOnTheMainThreadAndExitEndsTheLoopWithItsCode) {
  std::vector<std::string> order;
  bool setup_on_main = false;
  Builder builder;
  builder.setup([&](platform::App& app) -> platform::Status {
    setup_on_main = app.on_main_thread();
    order.push_back("setup");
    return {};
  });
  auto built = builder.build(test_context());
  ASSERT_TRUE(built.ok()) << built.error().message;
  platform::App app = *built;
  // Posted from another thread before the loop runs: it must wait for the setup step.
  std::thread([&] {
    app.run_on_main([&] {
      order.push_back("posted");
      // The posted task ends the run with 7, which run must return.
      app.spawn([app]() mutable { app.exit(7); });
    });
  }).join();
  EXPECT_EQ(platform::run(app), 7);
  EXPECT_TRUE(setup_on_main);
  // Setup comes first, even though the task was posted before the loop started.
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "posted"}));
}

TEST_F(RunTest, AFailedSetupIsReportedAndAnswers101) {
  Builder builder;
  int runs = 0;
  builder.setup([&](platform::App&) -> platform::Status {
    ++runs;
    return platform::make_error("the tray cannot be created");
  });
  auto built = builder.build(test_context());
  ASSERT_TRUE(built.ok());
  // Stderr is captured so the whole report line can be compared exactly.
  testing::internal::CaptureStderr();
  int code = platform::run(*built);
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  // A failed setup is run once, not retried.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(written,
            "Failed to setup app: error encountered during setup hook: the tray cannot be created\n");
}

// The desktop's log-out, Control+C in the terminal that started the program, and that terminal
// closing: each ends the run like Quit, so the window state is saved.
TEST_F(RunTest, TerminateInterruptAndHangupEndLikeQuit) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    // Wiping the config folder means the state file found afterwards can only have come from this
    // run.
    std::filesystem::remove_all(config_home);
    auto app = build({platform::WindowStateService{}});
    make_window(app, window_options("main", true));
    // Sent once the loop runs, as the desktop would.
    g_idle_add(
        [](gpointer number) -> gboolean {
          kill(getpid(), GPOINTER_TO_INT(number));
          return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(signal_number));
    app.spawn_after(30s, [app]() mutable { app.exit(99); });
    // A run ended by any of these signals returns 0, not the deadline's 99.
    EXPECT_EQ(platform::run(app), 0);
    EXPECT_TRUE(std::filesystem::exists(config_home / "com.korvenwyld.app" / ".window-state.json"));
  }
}

// The X server going away under the program (a session that ends by ending it, or a crash): the
// process ends at once, keeping the place its main window was moved to in this run.
TEST_F(RunTest, LosingTheDisplayEndsTheRunAndKeepsTheWindowState) {
  const std::string name = "RunTest.LosingTheDisplayEndsTheRunAndKeepsTheWindowState";
  if (!is_child_run(name)) {
    // A display of its own, since the child ends it.
    int answer[2];
    // Xvfb writes its display number to descriptor 3 (-displayfd 3); the pipe's write end is
    // handed to spawn for it.
    ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
    pid_t server = test_support::detail::spawn(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, answer[1]);
    // The parent closes its own copy of the write end, so that only Xvfb holds it.
    close(answer[1]);
    std::string number = test_support::detail::read_display_number(answer[0], 20s);
    close(answer[0]);
    ASSERT_FALSE(number.empty());
    // The child gets the new display and the server's pid, so that it can kill the server itself.
    int status = run_child_test(name, {{"DISPLAY", ":" + number}, {"TEST_X_SERVER", std::to_string(server)}});
    // Reaps the server that the child killed.
    waitpid(server, nullptr, 0);
    EXPECT_NE(status, -1) << "the program went on without its display";
    auto states = platform::linux_backend::parse_window_states(
        platform::read_regular_file(config_home / "com.korvenwyld.app" / ".window-state.json").value_or(""));
    ASSERT_TRUE(states.count("main"));
    // The place the child moved the window to in its run is what was saved.
    EXPECT_EQ(states["main"].position, (platform::PhysicalPosition{140, 90}));
    EXPECT_TRUE(states["main"].visible);
    return;
  }
  auto app = build({platform::WindowStateService{}});
  auto window = make_window(app, window_options("main"));
  bool moved = false;
  window.on_event([&](const platform::WindowEvent& event) {
    if (event.kind == platform::WindowEventKind::Moved &&
        event.position == platform::PhysicalPosition{140, 90})
      moved = true;
  });
  ASSERT_TRUE(window.set_position({140, 90}).ok());
  // The Moved event for 140,90 must arrive before the display is killed, so the app already knows
  // the new place.
  ASSERT_TRUE(pump_until([&] { return moved; }));
  kill(std::stoi(getenv("TEST_X_SERVER")), SIGKILL);
  app.spawn_after(30s, [app]() mutable { app.exit(99); });
  platform::run(app);
  // Reached only when run returns normally after the display is gone.
  ADD_FAILURE() << "the run went on without its display";
}

// A file-size limit (ulimit -f) that a save goes past fails that save, as a full disk would,
// instead of ending the program: the state saved earlier stays whole and no cut copy is left.
TEST_F(RunTest, AFileSizeLimitFailsTheSaveInsteadOfEndingTheProgram) {
  const std::string name = "RunTest.AFileSizeLimitFailsTheSaveInsteadOfEndingTheProgram";
  const std::filesystem::path app_folder = config_home / "com.korvenwyld.app";
  const std::string saved_before = R"({"main":{"x":1,"y":2,"width":300,"height":200,"maximized":false,)"
                                   R"("visible":true,"decorated":true,"fullscreen":false}})";
  if (!is_child_run(name)) {
    // The parent writes a whole state before the child starts; it must still read back byte for
    // byte afterwards.
    ASSERT_TRUE(platform::write_file_atomically(app_folder / ".window-state.json", saved_before));
    EXPECT_EQ(run_child_test(name), 0);
    EXPECT_EQ(platform::read_regular_file(app_folder / ".window-state.json"), saved_before);
    // One entry in the folder: no temporary or truncated copy of the save is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_folder), {}), 1);
    return;
  }
  auto app = build({platform::WindowStateService{}});
  make_window(app, window_options("main"));
  // A 16-byte soft limit, far shorter than any state JSON. By default, a write past RLIMIT_FSIZE
  // raises SIGXFSZ, which ends the process, yet the child must still return 0.
  const rlimit limit{16, RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Ends the run at once, so the state save when the run ends is the write that meets the limit.
  app.spawn([app]() mutable { app.exit(0); });
  EXPECT_EQ(platform::run(app), 0);
}

TEST_F(RunTest, WindowsLeftOpenAreDestroyedWhenTheRunEnds) {
  auto app = build();
  std::vector<std::string> destroyed;
  for (const char* label : {"one", "two"}) {
    // Only "one" is asked to be shown; both windows must be destroyed.
    make_window(app, window_options(label, std::string(label) == "one"))
        .on_event([&destroyed, label](const platform::WindowEvent& event) {
          if (event.kind == platform::WindowEventKind::Destroyed) destroyed.push_back(label);
        });
  }
  app.spawn([app]() mutable { app.exit(0); });
  EXPECT_EQ(platform::run(app), 0);
  // Sorted, because the test does not fix the order in which windows are destroyed.
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT_EQ(destroyed, (std::vector<std::string>{"one", "two"}));
  // After the run, the label no longer finds a window.
  EXPECT_FALSE(app.window("one"));
}

TEST_F(RunTest, ServicesStartInTheOrderGiven) {
  auto app = build({platform::SingleInstanceService{}, platform::WindowStateService{},
                    platform::LoginItemService{}, platform::DialogService{}, platform::NotificationService{},
                    platform::OpenerService{}, platform::ProcessService{}, platform::UpdaterService{}});
  // The app records each service's name as it starts, so this list gives the order of starting.
  EXPECT_EQ(app.impl()->services,
            (std::vector<std::string>{"single-instance", "window-state", "login-item", "dialog",
                                      "notification", "opener", "process", "updater"}));
}

TEST_F(RunTest, AServiceThatCannotStartFailsTheBuild) {
  unsetenv("XDG_CONFIG_HOME");
  // With no XDG_CONFIG_HOME and a relative HOME, window-state has no config folder, and the build
  // error must name that service.
  setenv("HOME", "relative/home", 1);
  Builder builder;
  builder.service(platform::WindowStateService{});
  auto built = builder.build(test_context());
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().message.find("window-state"), std::string::npos) << built.error().message;
}

TEST_F(RunTest, TheConfigFolderFollowsTheXdgVariables) {
  auto app = build();
  EXPECT_EQ(*app.app_config_dir(), config_home / "com.korvenwyld.app");
  // A relative XDG_CONFIG_HOME is ignored, and the folder falls back to HOME/.config, just as when
  // the variable is unset.
  setenv("XDG_CONFIG_HOME", "not/absolute", 1);
  EXPECT_EQ(*app.app_config_dir(), folder / ".config" / "com.korvenwyld.app");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*app.app_config_dir(), folder / ".config" / "com.korvenwyld.app");
  unsetenv("HOME");
  // With neither variable usable, the query fails instead of guessing a folder.
  EXPECT_FALSE(app.app_config_dir().ok());
}

TEST_F(RunTest, WithoutADisplayTheBuildAnswersAnError) {
  if (!is_child_run("RunTest.WithoutADisplayTheBuildAnswersAnError")) {
    // The child starts with an empty DISPLAY and unsets it itself before building.
    EXPECT_EQ(run_child_test("RunTest.WithoutADisplayTheBuildAnswersAnError", {{"DISPLAY", ""}}), 0);
    return;
  }
  unsetenv("DISPLAY");
  auto built = Builder().build(test_context());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "cannot open the display: DISPLAY is not set");
}

}  // namespace
}  // namespace linux_core_test
