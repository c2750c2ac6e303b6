#include <glib.h>

#include <fstream>

#include "fixture.h"
#include "process.h"

namespace linux_core_test {
namespace {

class ProcessTest : public DesktopTest {};

TEST_F(ProcessTest, ExitEndsTheRunWithTheCodeGiven) {
  auto app = build();
  g_idle_add(
      [](gpointer data) -> gboolean {
        platform::linux_backend::exit_process(*static_cast<platform::App*>(data), 5);
        return G_SOURCE_REMOVE;
      },
      &app);
  EXPECT_EQ(platform::run(app), 5);
}

// The first copy restarts; the new one must find the single-instance socket free, or it would hand
// over to the copy that is ending and nothing would be left running.
TEST_F(ProcessTest, RestartStartsANewCopyThatTakesOverTheGuard) {
  const std::string name = "ProcessTest.RestartStartsANewCopyThatTakesOverTheGuard";
  if (!is_child_run(name)) {
    auto report = folder / "restarted";
    EXPECT_EQ(run_child_test(name, {}, {"--original-argument"}), 0);
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(report); }, 60s));
    std::ifstream in(report);
    std::string arguments{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(arguments.find("--original-argument"), std::string::npos) << arguments;
    return;
  }
  // Both copies share this test's folders with the test that started the first.
  const std::filesystem::path& shared = folder;
  bool restarted_copy = std::filesystem::exists(shared / "first-copy");
  auto app = build({platform::SingleInstanceService{}});
  if (restarted_copy) {
    std::ofstream out(shared / "restarted.tmp");
    for (const auto& argument : platform::linux_backend::process_arguments()) out << argument << "\n";
    out.close();
    std::filesystem::rename(shared / "restarted.tmp", shared / "restarted");
    return;
  }
  std::ofstream(shared / "first-copy") << "1";
  g_idle_add(
      [](gpointer data) -> gboolean {
        platform::linux_backend::restart_process(*static_cast<platform::App*>(data));
        return G_SOURCE_REMOVE;
      },
      &app);
  EXPECT_EQ(platform::run(app), 0);
}

}  // namespace
}  // namespace linux_core_test
