// The bridge's own half in the page: a script in a script world of its own, the only place where the
// program's message handler can be reached. No script of a page runs there, and only the top frame
// has it.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace platform::linux_backend::bridge {

inline constexpr char kWorld[] = "korvenwyld-bridge";

// The world's script, at the start of every top-level page.
std::string world_script();

// A fresh token for the document that has just committed: its calls carry it from now on.
std::string make_document_token();

// Hands the token to the document now shown; calls that it made before wait for it.
void admit_document(WebKitWebView* view, const std::string& token);

// Passes an event message (the JSON text of [event, payload, handler ids]) to the page now shown,
// unless it is no longer the document of the token.
void deliver_to_document(WebKitWebView* view, const std::string& token, const std::string& message);

}  // namespace platform::linux_backend::bridge
