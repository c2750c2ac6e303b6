// Answering a page call through WebKit's script message reply, at once or later, from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"

namespace platform::linux_backend::bridge {

using Responder = std::function<void(Result<Json>)>;

// The page's promise resolves with the JSON answer or rejects with the error text. Only the first
// answer counts; a call dropped without any answer is rejected, so no page waits forever.
// Main thread.
Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* context, std::string command);

}  // namespace platform::linux_backend::bridge
