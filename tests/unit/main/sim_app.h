// An application on the in-memory backend after the setup step, and readers of what it shows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/commands.h"
#include "main/setup.h"
#include "platform/sim.h"

namespace korvenwyld::testing_support {

// Runs the setup step as a normal launch before each test. world is declared after app, so its
// reference binds to the already built app.
struct SimAppTest : ::testing::Test {
  platform::App app = platform::sim::make_app();
  platform::sim::World& world = platform::sim::world(app);

  // A fatal assertion in SetUp skips the test body, so bodies can rely on the main window and the
  // tray.
  void SetUp() override { ASSERT_TRUE(setup_app(app, false).ok()); }

  // Dereferences world.tray without a check, so it needs the tray that SetUp built. Ids come back
  // in menu order.
  std::vector<std::string> menu_ids() const {
    std::vector<std::string> ids;
    for (const platform::MenuItem& item : world.tray->options.menu.items) ids.push_back(item.id);
    return ids;
  }

  const platform::MenuItem* menu_item(const std::string& id) const {
    for (const platform::MenuItem& item : world.tray->options.menu.items) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const platform::sim::EmittedEvent& event : world.events) names.push_back(event.name);
    return names;
  }
};

// A call as the bridge hands it to the handler, with what came back.
struct Dispatched {
  bool handled = false;
  // Counts calls to respond, so a command that answers twice or never shows up here.
  int answers = 0;
  platform::Result<platform::Json> answer = platform::Json(nullptr);

  // Success needs exactly one response and that it carried a value.
  bool ok() const { return answers == 1 && answer.ok(); }
  std::string compact() const { return answer.ok() ? platform::to_compact(answer.value()) : "<error>"; }
  std::string error() const { return answer.ok() ? "<no error>" : answer.error().message; }
};

// Sends the call as if from the main window. handled is whatever dispatch_command returns, and
// every response is recorded into the returned record.
inline Dispatched dispatch(platform::App& app, const std::string& name,
                           platform::Json args = platform::Json::object(), bool raw_bytes = false) {
  Dispatched out;
  platform::CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.args_are_raw_bytes = raw_bytes;
  call.window_label = "main";
  call.respond = [&out](platform::Result<platform::Json> answer) {
    ++out.answers;
    out.answer = std::move(answer);
  };
  out.handled = dispatch_command(app, call);
  return out;
}

}  // namespace korvenwyld::testing_support
