/*
 * Wraps a WebKit script message reply so that it can be answered once, from any thread.
 * make_responder shares one ReplySlot among all copies of the returned function. The first call
 * flips answered and posts the send to the main thread, and later calls do nothing. When the last
 * copy goes, the destructor posts a rejection if nothing was answered, then releases the reply and
 * context on the main thread.
 */
#include "bridge_reply.h"

#include <atomic>
#include <memory>

#include "main_thread.h"

namespace platform::linux_backend::bridge {
namespace {

struct ReplySlot {
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
      : reply(webkit_script_message_reply_ref(reply)),
        context(JSC_CONTEXT(g_object_ref(context))),
        command(std::move(command)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot();

  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string command;
  // It is atomic because responders may be called from any thread at once.
  std::atomic<bool> answered{false};
};

// The answer goes back as JSON text, which the page script parses.
void send(WebKitScriptMessageReply* reply, JSCContext* context, const Result<Json>& answer) {
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
    return;
  }
  g_autoptr(JSCValue) text = jsc_value_new_string(context, to_compact(answer.value()).c_str());
  webkit_script_message_reply_return_value(reply, text);
}

ReplySlot::~ReplySlot() {
  // Every field is captured by value, because the slot is gone before the posted task runs.
  post_to_main([reply = reply, context = context, unanswered = !answered.load(), command = command] {
    if (unanswered) send(reply, context, make_error("command " + command + " ended without an answer"));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

}  // namespace

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* context, std::string command) {
  auto slot = std::make_shared<ReplySlot>(reply, context, std::move(command));
  return [slot](Result<Json> answer) {
    if (slot->answered.exchange(true)) return;
    post_to_main([slot, answer = std::move(answer)] { send(slot->reply, slot->context, answer); });
  };
}

}  // namespace platform::linux_backend::bridge
