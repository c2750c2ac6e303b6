// The constant application context that start-up builds once, before the event loop runs.
#pragma once

#include "platform/context.h"
#include "platform/result.h"

namespace korvenwyld {

// The pages compiled into the program (Brotli streams), keyed by path: "/index.html", ...
platform::PackagedPages packaged_pages();

// The configuration record with its build settings (web origin, update endpoint and key).
platform::DesktopConfig desktop_config();

// Builds the whole context in one pass. Every text it parses is a constant of the program; should
// one fail to parse anyway, the error names it and carries the parser's reason.
platform::Result<platform::AppContext> inner(platform::PackagedPages pages);

}  // namespace korvenwyld
