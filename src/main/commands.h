// The one handler of the pages' application commands.
#pragma once

#include "platform/app.h"
#include "platform/builder.h"

namespace korvenwyld {

// Answers the call and returns true for the seven commands; false, unanswered, for any other name.
bool dispatch_command(platform::App& app, platform::CommandCall& call);

}  // namespace korvenwyld
