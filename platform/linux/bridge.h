// Web views with the command bridge: packaged pages over a custom URI scheme, the page scripts,
// page calls through the admission check, and events to listening pages.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/app.h"
#include "platform/builder.h"
#include "platform/json.h"

namespace platform::linux_backend::bridge {

// Once, when the application is built: the URI scheme of packaged pages and the handler that
// admitted application commands go to.
void install(App& app, CommandHandler handler);

// A web view for the window with this label, with the page scripts and the call channel in place.
// The caller packs it into the window and loads the page.
WebKitWebView* create_web_view(App& app, const std::string& window_label);

// The address under which a packaged page ("index.html") is served.
std::string packaged_url(std::string_view page_path);

// Whether the address is that of one of the packaged pages (its query and fragment aside).
bool is_packaged_url(const PackagedPages& pages, std::string_view url);

// Where the page now shown in the view comes from, as the admission check takes it: decided from
// the address of its last committed document. A view without the bridge counts as no page at all.
// The address is viewed, not copied: use it before the next page commits.
PageOrigin page_origin(WebKitWebView* view);

// Sends an event to every page, in any web view, that listens for it.
Status emit(App& app, std::string_view event, const Json& payload);

}  // namespace platform::linux_backend::bridge
