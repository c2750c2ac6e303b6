// The parts of start-up that need no running desktop.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/builder.h"

namespace korvenwyld {

// True when any argument, the program's path included, is exactly "--autostart".
bool launched_from_autostart(std::span<const std::string_view> args);

// The platform services in the order the shell starts them.
std::vector<platform::Service> platform_services();

// The builder with the services, the setup step and the command handler.
platform::Builder make_builder(bool launched_from_autostart);

}  // namespace korvenwyld
