// Assembling the application: platform services in order, the setup step, the command handler.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace platform {

// One admitted page call, answered exactly once.
struct CommandCall {
  std::string name;
  Json args = Json::object();
  bool args_are_raw_bytes = false;  // the page sent bytes rather than a JSON object
  std::string window_label;
  std::function<void(Result<Json>)> respond;

  void resolve(Json value) { respond(std::move(value)); }
  void reject(std::string message) { respond(Error{std::move(message)}); }
};

// Answers true when it took the call (and answered it), false for a name it does not know.
using CommandHandler = std::function<bool(App&, CommandCall&)>;

struct SingleInstanceService {
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
};
struct WindowStateService {
  std::vector<std::string> skipped_labels;
  std::string file_name = ".window-state.json";
};
struct LoginItemService {
  std::vector<std::string> args;  // what the login item starts the program with
};
struct DialogService {};
struct NotificationService {};
struct OpenerService {};
struct ProcessService {};
struct UpdaterService {};

using Service = std::variant<SingleInstanceService, WindowStateService, LoginItemService, DialogService,
                             NotificationService, OpenerService, ProcessService, UpdaterService>;

using SetupStep = std::function<Status(App&)>;

class Builder {
 public:
  Builder& service(Service service);
  Builder& setup(SetupStep step);
  Builder& command_handler(CommandHandler handler);

  // Creates the event loop and starts the services in their order. A second launch that hands
  // over to a running copy ends the process here with code 0.
  Result<App> build(AppContext context);

 private:
  std::vector<Service> services_;
  SetupStep setup_;
  CommandHandler handler_;
};

// Runs the event loop; the setup step runs once when it is ready. Answers the exit code: 0 after
// Quit, 101 when the setup step fails (after its report on standard error).
int run(App& app);

}  // namespace platform
