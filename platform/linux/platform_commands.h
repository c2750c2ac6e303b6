// The platform services' own page commands ("plugin:window|hide"), run for admitted calls.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <string_view>

#include "platform/app.h"
#include "platform/builder.h"
#include "platform/json.h"
#include "platform/result.h"

namespace platform::linux_backend {

// One admitted call: the key as the call's name, its arguments and the caller's window label.
struct PlatformCall {
  App& app;
  WebKitWebView* view;
  const CommandCall& call;
};

bool is_platform_command(std::string_view key);

// The command's answer; "<key> is not supported on this platform" for a command this backend lacks.
Result<Json> run_platform_command(const PlatformCall& call);

using PlatformCommand = Result<Json> (*)(const PlatformCall&);
using PlatformCommandTable = std::map<std::string_view, PlatformCommand>;

// The window service's commands, acting on the caller's window.
PlatformCommandTable window_commands();

}  // namespace platform::linux_backend
