// The tray record: menu builds that fail at a chosen item, creation and updates, clicks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim.h"
#include "platform/tray.h"

namespace platform::sim {
namespace {

// Drives the simulated tray through the same item-by-item menu building that the tray code uses,
// and checks the world record of made items, tray options and clicks. build makes each item with
// tray::make_item, returns the first error unchanged, and calls tray::make_menu only once every
// item was made, so a fault armed at item index k leaves exactly the first k items in made_items.
// The menu_item_at fault names a zero-based index within the next build only; a build too short to
// reach it drops it.
MenuItem item(std::string id) { return MenuItem{id, id}; }

// Makes the items one by one as the tray code does, stopping at the first failure; then the menu.
Result<Menu> build(App& app, const std::vector<std::string>& ids) {
  std::vector<MenuItem> items;
  for (const auto& id : ids) {
    auto made = tray::make_item(app, item(id));
    // Items made before the failure are dropped along with the local vector.
    if (!made) return made.error();
    items.push_back(*made);
  }
  return tray::make_menu(app, std::move(items));
}

std::vector<std::string> ids_of(const std::vector<MenuItem>& items) {
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.id);
  return ids;
}

TEST(Tray, ItemFaultFailsTheItemAtItsIndexInTheNextBuildOnly) {
  const std::vector<std::string> ids = {"capture", "toggle-pill", "toggle-stop-reminders", "open"};
  for (int index = 0; index < int(ids.size()); ++index) {
    App app = make_app();
    ASSERT_TRUE(build(app, ids).ok());
    // Armed after a clean build, so the index counts from the first item of the next build.
    world(app).faults.menu_item_at = index;

    auto failed = build(app, ids);
    ASSERT_FALSE(failed.ok()) << index;
    EXPECT_EQ(failed.error().message, "make_item: simulated failure");
    // made_items reflects only the latest build: index 2, for example, leaves {"capture",
    // "toggle-pill"}.
    EXPECT_EQ(ids_of(world(app).made_items), std::vector<std::string>(ids.begin(), ids.begin() + index));

    // A failed build ends there: the next one counts from the start again and succeeds.
    ASSERT_TRUE(build(app, ids).ok()) << index;
    EXPECT_EQ(ids_of(world(app).made_items), ids);
  }
}

TEST(Tray, ItemFaultBeyondTheNextBuildIsDropped) {
  App app = make_app();
  world(app).faults.menu_item_at = 5;
  ASSERT_TRUE(build(app, {"a", "b"}).ok());
  EXPECT_TRUE(build(app, {"a", "b", "c", "d", "e", "f"}).ok());
}

TEST(Tray, CreationUpdatesAndClicks) {
  App app = make_app();
  std::vector<std::string> clicked;
  bool on_main = false;
  TrayOptions options;
  options.id = "main-tray";
  options.tooltip = "Korvenwyld";
  options.menu = build(app, {"open", "quit"}).value();
  options.on_menu_event = [&](App& handler_app, const std::string& id) {
    on_main = handler_app.on_main_thread();
    clicked.push_back(id);
  };

  // Both counters are 1: create fails once, and the menu fault fails the next make_menu, which is
  // the build two lines below, not the one already made for options.
  world(app).faults.tray_create = 1;
  world(app).faults.menu = 1;
  EXPECT_FALSE(tray::create(app, options).ok());
  EXPECT_FALSE(world(app).tray.has_value());
  EXPECT_FALSE(tray::by_id(app, "main-tray").has_value());
  EXPECT_FALSE(build(app, {"open"}).ok());
  ASSERT_TRUE(tray::create(app, options).ok());

  auto tray = tray::by_id(app, "main-tray");
  ASSERT_TRUE(tray.has_value());
  EXPECT_FALSE(tray::by_id(app, "other").has_value());
  ASSERT_TRUE(tray->set_tooltip("Now: Write report").ok());
  ASSERT_TRUE(tray->set_title("Write report").ok());
  // set_menu replaces the whole menu, as the single-item record below shows.
  ASSERT_TRUE(tray->set_menu(build(app, {"capture"}).value()).ok());
  const auto& record = world(app).tray->options;
  EXPECT_EQ(record.tooltip, "Now: Write report");
  EXPECT_EQ(record.title, "Write report");
  EXPECT_EQ(ids_of(record.menu.items), std::vector<std::string>{"capture"});

  click_tray_item(app, "capture");
  EXPECT_EQ(clicked, std::vector<std::string>{"capture"});
  // Tray menu events run on the main thread, unlike notification actions.
  EXPECT_TRUE(on_main);
}

}  // namespace
}  // namespace platform::sim
