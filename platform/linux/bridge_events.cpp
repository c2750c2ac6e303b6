#include "bridge_events.h"

#include <algorithm>
#include <vector>

#include "bridge_internal.h"

namespace platform::linux_backend::bridge {
namespace {

// Runs in the page with the arguments event, payload and ids (JSON texts, never pasted into code).
constexpr char kDispatchBody[] =
    "const dispatch = window.__KORVENWYLD_DISPATCH__;\n"
    "if (typeof dispatch === 'function') dispatch(event, JSON.parse(payload), JSON.parse(ids));";

void dispatch_finished(GObject* view, GAsyncResult* result, gpointer) {
  // A page that went away or threw in its handler has nothing to tell the sender.
  g_autoptr(GError) error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
}

void dispatch(WebKitWebView* view, std::string_view event, const std::string& payload_json,
              const std::vector<int64_t>& ids) {
  const std::string event_text(event);
  const std::string ids_json = Json(ids).dump();
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", event_text.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
  g_variant_dict_insert(&arguments, "ids", "s", ids_json.c_str());
  webkit_web_view_call_async_javascript_function(view, kDispatchBody, -1, g_variant_dict_end(&arguments),
                                                 nullptr, nullptr, nullptr, dispatch_finished, nullptr);
}

}  // namespace

void add_listener(WebKitWebView* view, std::string event, int64_t id) {
  if (ViewState* state = view_state(view)) state->listeners.push_back({std::move(event), id});
}

void remove_listener(WebKitWebView* view, std::string_view event, int64_t id) {
  ViewState* state = view_state(view);
  if (!state) return;
  std::erase_if(state->listeners,
                [&](const Listener& listener) { return listener.id == id && listener.event == event; });
}

void deliver_event(App& app, std::string_view event, const Json& payload,
                   std::optional<std::string_view> target_label) {
  BridgeState* bridge = app.state<BridgeState>();
  if (!bridge) return;
  // GVariant texts must be valid UTF-8: the payload's invalid bytes are replaced when it is written,
  // and a name with invalid bytes cannot have been listened for by a page.
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr)) return;
  const std::string payload_json = to_compact(payload);
  for (WebKitWebView* view : bridge->views) {
    ViewState* state = view_state(view);
    if (!state || (target_label && state->window_label != *target_label)) continue;
    std::vector<int64_t> ids;
    for (const Listener& listener : state->listeners) {
      if (listener.event == event) ids.push_back(listener.id);
    }
    if (!ids.empty()) dispatch(view, event, payload_json, ids);
  }
}

}  // namespace platform::linux_backend::bridge
