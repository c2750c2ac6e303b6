// What the tests of the backend's core share: a display with a window manager, private XDG folders
// for each test, applications built through the Builder, and waiting with the main loop running.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/main_loop.h"
#include "platform/app.h"
#include "platform/builder.h"

namespace linux_core_test {

using namespace std::chrono_literals;

// The configuration of the real program, with the given admission check.
platform::AppContext test_context(platform::AdmissionCheck acl = {});

// Runs the main loop until done() holds or the limit passes; answers done().
using test_support::pump_until;

// Each test gets its own HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR under a fresh folder; a child
// run shares the folders of the test that started it.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  platform::App build(std::vector<platform::Service> services = {},
                      platform::AppContext context = test_context());
  platform::Window make_window(platform::App& app, platform::WindowOptions options);
  // Runs this test program again with only the named test, sharing this test's folders, with the
  // environment variable LINUX_CORE_CHILD set to it plus the given ones; answers its exit status,
  // or -1 when it did not end normally within the limit.
  int run_child_test(const std::string& test_name,
                     const std::vector<std::pair<std::string, std::string>>& env = {},
                     const std::vector<std::string>& args = {}, const std::filesystem::path& cwd = {});

  std::filesystem::path folder;
  std::filesystem::path config_home;
  std::filesystem::path runtime_dir;

 private:
  bool child_run_ = false;  // the folders belong to the test that started this process
  std::vector<platform::App> apps_;
  std::vector<platform::Window> windows_;
};

// Whether this process is the child run for test_name.
bool is_child_run(const std::string& test_name);

// Key presses and pointer moves through XTest, on a connection of the test's own. Keys are X keysym
// names ("Control_L", "w"): the chord presses them in order and releases them in reverse.
void press_chord(const std::vector<std::string>& keys);
void press_key(const std::string& key);
void release_key(const std::string& key);
void move_pointer(int x, int y);
void scroll_wheel(bool up, const std::vector<std::string>& held_keys);

// Options of a small packaged-page window.
platform::WindowOptions window_options(const std::string& label, bool visible = true);

}  // namespace linux_core_test
