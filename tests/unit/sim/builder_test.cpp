// The builder, the setup step and page calls through the admission check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/builder.h"
#include "platform/sim.h"

namespace platform::sim {
namespace {

using namespace std::chrono_literals;

// service_order lists service names in the order they were added to the builder. The first run
// runs the setup step, and a second run returns 0 without running it again.
TEST(Builder, StartsServicesInOrderAndRunsTheSetupStepOnce) {
  int setups = 0;
  bool task_ran = false;
  auto built = Builder()
                   .service(SingleInstanceService{})
                   .service(WindowStateService{})
                   .service(LoginItemService{{"--autostart"}})
                   .service(DialogService{})
                   .service(NotificationService{})
                   .service(OpenerService{})
                   .service(ProcessService{})
                   .service(UpdaterService{})
                   .setup([&](App& app) -> Status {
                     ++setups;
                     // The task captures locals by reference; this is fine here because run
                     // settles queued tasks before it returns.
                     app.spawn([&] { task_ran = true; });
                     return {};
                   })
                   .build(AppContext{});
  ASSERT_TRUE(built.ok());
  App app = built.value();
  EXPECT_EQ(world(app).service_order,
            (std::vector<std::string>{"single-instance", "window-state", "login-item", "dialog",
                                      "notification", "opener", "process", "updater"}));
  EXPECT_EQ(run(app), 0);
  // Holds only because run settles spawned work before returning.
  EXPECT_TRUE(task_ran) << "run settles after the setup step";
  EXPECT_EQ(run(app), 0);
  EXPECT_EQ(setups, 1);
  EXPECT_TRUE(world(app).stderr_lines.empty());
}

// A setup error makes run return 101 and write one stderr line that wraps the error message in two
// prefixes.
TEST(Builder, FailedSetupStepIsReportedAndAnswers101) {
  App app = Builder().setup([](App&) -> Status { return make_error("window main: boom"); }).build({}).value();
  EXPECT_EQ(run(app), 101);
  EXPECT_EQ(world(app).stderr_lines,
            std::vector<std::string>{
                "Failed to setup app: error encountered during setup hook: window main: boom"});
}

// The callback receives the new launch's arguments and working directory, and on_main_thread shows
// it runs off the main thread.
TEST(Builder, SecondLaunchRunsTheCallbackOnAPoolThread) {
  std::vector<std::string> handed_over;
  bool on_main = true;
  App app = Builder()
                .service(SingleInstanceService{[&](App& a, std::vector<std::string> args, std::string cwd) {
                  on_main = a.on_main_thread();
                  handed_over = args;
                  handed_over.push_back(cwd);
                }})
                .build({})
                .value();
  launch_second_instance(app, {"korvenwyld", "--autostart"}, "/home/user");
  EXPECT_EQ(handed_over, (std::vector<std::string>{"korvenwyld", "--autostart", "/home/user"}));
  EXPECT_FALSE(on_main);
}

// Builds an admission check that allows one command only from windows matching the given pattern
// and only for packaged origins.
AppContext context_granting(const std::string& command, const std::string& window) {
  CommandGrant grant;
  grant.origin = CommandGrant::Origin::Packaged;
  grant.window_patterns = {window};
  GrantTable grants;
  grants.allowed_grants[command] = {grant};
  AppContext context;
  context.acl = AdmissionCheck({}, grants);
  return context;
}

TEST(Invoke, AdmissionComesFirstThenTheHandlerAnswers) {
  App app = make_app({}, context_granting("get-presence", "now-pill"));
  std::vector<std::string> handled;
  set_command_handler(app, [&](App&, CommandCall& call) {
    handled.push_back(call.name + " from " + call.window_label);
    if (call.name != "get-presence") return false;
    // Only the first resolve becomes the answer; the second is dropped.
    call.resolve(Json{{"id", nullptr}});
    call.resolve(Json("second answer is dropped"));
    return true;
  });
  const PageOrigin packaged{true, "korvenwyld://localhost/pill.html"};
  const PageOrigin remote{false, "http://127.0.0.1:47813/"};

  auto answer = invoke(app, "now-pill", packaged, "get-presence", Json::object());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), (Json{{"id", nullptr}}));

  // A wrong window label and a non-packaged origin are each refused. Neither reaches the handler,
  // so handled keeps a single entry.
  for (const auto& [label, origin] : {std::pair{"main", packaged}, std::pair{"now-pill", remote}}) {
    auto refused = invoke(app, label, origin, "get-presence", Json::object());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Command get-presence not allowed by ACL");
  }
  EXPECT_EQ(handled, std::vector<std::string>{"get-presence from now-pill"});
}

TEST(Invoke, UnhandledNamesAnswerNotFound) {
  AppContext context;
  // No manifest is given, so app commands pass admission; unknown names are then answered by the
  // handler lookup.
  context.acl = AdmissionCheck({}, GrantTable{{}, {}, false});  // no manifest: app commands pass
  App app = make_app({}, context);
  const PageOrigin packaged{true, "korvenwyld://localhost/pill.html"};
  auto without_handler = invoke(app, "now-pill", packaged, "pill-done", Json::object());
  EXPECT_EQ(without_handler.error().message, "command pill-done not found");
  set_command_handler(app, [](App&, CommandCall&) { return false; });
  // A handler returning false counts as not found. Names match case-sensitively, and the message
  // quotes the name as given.
  EXPECT_EQ(invoke(app, "now-pill", packaged, "Pill-Done", Json::object()).error().message,
            "command Pill-Done not found");
}

}  // namespace
}  // namespace platform::sim
