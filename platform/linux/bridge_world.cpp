#include "bridge_world.h"

#include <sodium.h>

#include <cstring>

#include "bridge_internal.h"
#include "platform/json.h"

namespace platform::linux_backend::bridge {
namespace {

// It meets the page's half of the bridge (page script 1) over a channel object that the two swap at
// document start, before any script of the page runs: each half announces itself on the document, in
// whichever order WebKit runs them. Calls come in as "<id>\n<command>\n<arguments>" and go to the
// program with this document's token in front; answers go back as "<id>\nr<JSON>" or "<id>\ne<error>",
// events as the JSON text of [event, payload, handler ids].
constexpr char kScript[] = R"js((() => {
  const handler = window.webkit.messageHandlers.korvenwyld;
  const maxLength = @MAX_LENGTH@;
  const tooLarge = @TOO_LARGE@;
  let token = null;
  let channel = null;
  const waiting = [];

  // As with calls, one event carries every answer unless it is being dispatched.
  const answerEvent = new CustomEvent('answer');
  let answerEventOut = false;
  function answer(id, flag, text) {
    const detail = id + '\n' + flag + text;
    if (answerEventOut) {
      channel.dispatchEvent(new CustomEvent('answer', {detail}));
      return;
    }
    answerEventOut = true;
    try {
      answerEvent.initCustomEvent('answer', false, false, detail);
      channel.dispatchEvent(answerEvent);
    } finally {
      answerEventOut = false;
    }
  }

  function send(id, body) {
    handler.postMessage(token + body).then(
      (value) => answer(id, 'r', value),
      (error) => answer(id, 'e', error instanceof Error ? error.message : String(error)));
  }

  // A call far beyond the size limit goes no further than this, however the page wrote it.
  function call(event) {
    const detail = event.detail;
    const cut = typeof detail === 'string' ? detail.indexOf('\n') : -1;
    if (cut < 0) return;
    const id = detail.slice(0, cut);
    const body = detail.slice(cut + 1);
    if (body.length > maxLength) answer(id, 'e', tooLarge);
    else if (token === null) waiting.push([id, body]);
    else send(id, body);
  }

  function connect(event) {
    if (channel || !(event.relatedTarget instanceof EventTarget)) return;
    channel = event.relatedTarget;
    channel.addEventListener('call', call);
    document.removeEventListener('korvenwyld-bridge-channel', connect);
  }
  document.addEventListener('korvenwyld-bridge-channel', connect);
  document.dispatchEvent(new Event('korvenwyld-bridge-ready'));

  // A page kept for going back gets a new token when it is shown again; its calls wait for it.
  window.addEventListener('pagehide', (event) => {
    if (event.persisted) token = null;
  });

  Object.defineProperty(globalThis, 'korvenwyldBridge', {value: Object.freeze({
    admit(given) {
      token = given;
      for (const [id, body] of waiting.splice(0)) send(id, body);
    },
    deliver(given, message) {
      if (given === token && channel) channel.dispatchEvent(new CustomEvent('event', {detail: message}));
    },
  })});
})();
)js";

void replace(std::string& text, std::string_view placeholder, const std::string& value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

void finished(GObject* view, GAsyncResult* result, gpointer) {
  // A page that has gone, or that runs no scripts, has nothing to tell.
  g_autoptr(GError) error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
}

void call_in_world(WebKitWebView* view, const char* body, GVariant* arguments) {
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, kWorld, nullptr, nullptr,
                                                 finished, nullptr);
}

}  // namespace

std::string world_script() {
  std::string script = kScript;
  // No legitimate call comes near: its command and arguments take at most the limit in bytes, and
  // bytes travel as Base64, a third longer.
  replace(script, "@MAX_LENGTH@", std::to_string(kMaxCallBytes / 3 * 4 + 8));
  replace(script, "@TOO_LARGE@", Json(call_too_large()).dump());
  return script;
}

std::string make_document_token() {
  if (sodium_init() < 0) return {};
  unsigned char secret[kDocumentTokenBytes / 2];
  randombytes_buf(secret, sizeof secret);
  char hex[kDocumentTokenBytes + 1];
  sodium_bin2hex(hex, sizeof hex, secret, sizeof secret);
  return hex;
}

void admit_document(WebKitWebView* view, const std::string& token) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "token", "s", token.c_str());
  call_in_world(view, "korvenwyldBridge.admit(token);", g_variant_dict_end(&arguments));
}

void deliver_to_document(WebKitWebView* view, const std::string& token, const std::string& message) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "token", "s", token.c_str());
  g_variant_dict_insert(&arguments, "message", "s", message.c_str());
  call_in_world(view, "korvenwyldBridge.deliver(token, message);", g_variant_dict_end(&arguments));
}

}  // namespace platform::linux_backend::bridge
