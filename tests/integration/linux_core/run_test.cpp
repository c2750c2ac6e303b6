#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app_internal.h"
#include "fixture.h"
#include "main_thread.h"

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
      app.spawn([app]() mutable { app.exit(7); });
    });
  }).join();
  EXPECT_EQ(platform::run(app), 7);
  EXPECT_TRUE(setup_on_main);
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
  testing::internal::CaptureStderr();
  int code = platform::run(*built);
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(written,
            "Failed to setup app: error encountered during setup hook: the tray cannot be created\n");
}

// The desktop's log-out, Control+C in the terminal that started the program, and that terminal
// closing: each ends the run like Quit, so the window state is saved.
TEST_F(RunTest, TerminateInterruptAndHangupEndLikeQuit) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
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
    EXPECT_EQ(platform::run(app), 0);
    EXPECT_TRUE(std::filesystem::exists(config_home / "com.korvenwyld.app" / ".window-state.json"));
  }
}

TEST_F(RunTest, WindowsLeftOpenAreDestroyedWhenTheRunEnds) {
  auto app = build();
  std::vector<std::string> destroyed;
  for (const char* label : {"one", "two"}) {
    make_window(app, window_options(label, std::string(label) == "one"))
        .on_event([&destroyed, label](const platform::WindowEvent& event) {
          if (event.kind == platform::WindowEventKind::Destroyed) destroyed.push_back(label);
        });
  }
  app.spawn([app]() mutable { app.exit(0); });
  EXPECT_EQ(platform::run(app), 0);
  std::sort(destroyed.begin(), destroyed.end());
  EXPECT_EQ(destroyed, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(app.window("one"));
}

TEST_F(RunTest, ServicesStartInTheOrderGiven) {
  auto app = build({platform::SingleInstanceService{}, platform::WindowStateService{},
                    platform::LoginItemService{}, platform::DialogService{}, platform::NotificationService{},
                    platform::OpenerService{}, platform::ProcessService{}, platform::UpdaterService{}});
  EXPECT_EQ(app.impl()->services,
            (std::vector<std::string>{"single-instance", "window-state", "login-item", "dialog",
                                      "notification", "opener", "process", "updater"}));
}

TEST_F(RunTest, AServiceThatCannotStartFailsTheBuild) {
  unsetenv("XDG_CONFIG_HOME");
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
  setenv("XDG_CONFIG_HOME", "not/absolute", 1);
  EXPECT_EQ(*app.app_config_dir(), folder / ".config" / "com.korvenwyld.app");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*app.app_config_dir(), folder / ".config" / "com.korvenwyld.app");
  unsetenv("HOME");
  EXPECT_FALSE(app.app_config_dir().ok());
}

TEST_F(RunTest, WithoutADisplayTheBuildAnswersAnError) {
  if (!is_child_run("RunTest.WithoutADisplayTheBuildAnswersAnError")) {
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
