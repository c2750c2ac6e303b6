/*
 * Assembles start-up without touching the desktop. It detects the autostart flag, lists the
 * platform services, and hands them, the setup step and the command handler to a builder. The
 * "--autostart" argument the login item passes is the same string launched_from_autostart searches
 * for, so the two must stay equal.
 */
#include "main/startup.h"

#include <algorithm>

#include "main/commands.h"
#include "main/reactions.h"
#include "main/setup.h"

namespace korvenwyld {

bool launched_from_autostart(std::span<const std::string_view> args) {
  return std::ranges::find(args, std::string_view("--autostart")) != args.end();
}

std::vector<platform::Service> platform_services() {
  return {
      platform::SingleInstanceService{on_second_instance},
      platform::WindowStateService{{"capture", "now-pill"}},
      platform::LoginItemService{{"--autostart"}},
      platform::DialogService{},
      platform::NotificationService{},
      platform::OpenerService{},
      platform::ProcessService{},
      platform::UpdaterService{},
  };
}

platform::Builder make_builder(bool launched_from_autostart) {
  platform::Builder builder;
  for (platform::Service& service : platform_services()) builder.service(std::move(service));
  builder.setup(
      [launched_from_autostart](platform::App& app) { return setup_app(app, launched_from_autostart); });
  builder.command_handler(dispatch_command);
  return builder;
}

}  // namespace korvenwyld
