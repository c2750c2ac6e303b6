// Event listeners of pages and the delivery of events to them.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace platform::linux_backend::bridge {

// The page now in the web view listens for the event with this handler id; refused when the page
// already listens with as many handlers as it may. Main thread.
Status add_listener(WebKitWebView* view, std::string event, int64_t id);
void remove_listener(WebKitWebView* view, std::string_view event, int64_t id);

// Delivers the event to every listening page, or only to those in the window with the target
// label. Main thread.
void deliver_event(App& app, std::string_view event, const Json& payload,
                   std::optional<std::string_view> target_label = std::nullopt);

}  // namespace platform::linux_backend::bridge
