/*
 * Tests that the update check runs once, ten seconds after the setup step, and that every outcome
 * of the simulated updater stays invisible to the user. Both tests drive the simulated clock with
 * sim::advance and read the world's counters.
 */
#include "main/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "main/sim_app.h"
#include "platform/sim.h"

namespace korvenwyld {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using UpdateCheckAfterSetup = testing_support::SimAppTest;

// The fixture has already run setup. One millisecond short of ten seconds there is no check yet,
// the last millisecond brings the check and, with an update on offer, its install, and two more
// hours add nothing.
TEST_F(UpdateCheckAfterSetup, TheSetupStepChecksOnceTenSecondsAfterStart) {
  world.available_update = "0.2.0";
  sim::advance(app, 10s - 1ms);
  EXPECT_EQ(world.update_checks, 0);
  sim::advance(app, 1ms);
  EXPECT_EQ(world.update_checks, 1);
  EXPECT_EQ(world.update_installs, 1);
  sim::advance(app, 2h);
  EXPECT_EQ(world.update_checks, 1) << "one check per run";
  EXPECT_EQ(world.update_installs, 1);
}

// A fault on the updater or on the check stops before a check is counted. A failed install still
// counts its check, and no outcome writes to stderr, opens a dialog or sets an exit code.
TEST(UpdateCheck, EveryOutcomeIsSilent) {
  const struct {
    const char* name;
    std::optional<std::string> available;
    int updater_faults, check_faults, install_faults;
    int checks, installs;
  } cases[] = {
      {"an update is installed", "0.2.0", 0, 0, 0, 1, 1},
      {"no update", std::nullopt, 0, 0, 0, 1, 0},
      {"no updater", "0.2.0", 1, 0, 0, 0, 0},
      {"the check fails", "0.2.0", 0, 1, 0, 0, 0},
      {"the install fails", "0.2.0", 0, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::App app = sim::make_app();
    sim::World& world = sim::world(app);
    world.available_update = c.available;
    world.faults.updater = c.updater_faults;
    world.faults.update_check = c.check_faults;
    world.faults.update_install = c.install_faults;

    app.spawn([app]() mutable { check_for_updates(app); });
    sim::advance(app, 1h);

    EXPECT_EQ(world.update_checks, c.checks);
    EXPECT_EQ(world.update_installs, c.installs);
    EXPECT_TRUE(world.stderr_lines.empty());
    EXPECT_TRUE(world.dialogs.empty());
    EXPECT_TRUE(world.notifications.empty());
    EXPECT_FALSE(world.exit_code.has_value()) << "the running process keeps going";
  }
}

}  // namespace
}  // namespace korvenwyld
