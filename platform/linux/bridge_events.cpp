/*
 * Keeps each bridged view's listener list and delivers events to it. add_listener and
 * remove_listener match entries on both the handler id and the event name, so one id may listen to
 * several events, and adding a pair that is already there changes nothing. deliver_event builds
 * the JSON prefix once. For each view in the target window, it appends the ids that listen for the
 * event and hands the message over with the view's current token.
 */
#include "bridge_events.h"

#include <algorithm>
#include <vector>

#include "bridge_internal.h"
#include "bridge_world.h"

namespace platform::linux_backend::bridge {

Status add_listener(WebKitWebView* view, std::string event, int64_t id) {
  ViewState* state = view_state(view);
  // A view without bridge state is accepted with no effect, as a duplicate is.
  if (!state) return {};
  const bool known =
      std::any_of(state->listeners.begin(), state->listeners.end(),
                  [&](const Listener& listener) { return listener.id == id && listener.event == event; });
  if (known) return {};
  // The limit counts the page's listeners across all events together.
  if (state->listeners.size() >= kMaxListenersPerPage) {
    return make_error("the page listens with " + std::to_string(kMaxListenersPerPage) + " handlers already");
  }
  state->listeners.push_back({std::move(event), id});
  return {};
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
  // The head is shared by all views. For event "x", payload {} and ids 3 and 7, the message is
  // ["x",{},[3,7]].
  const std::string head = "[" + to_compact(Json(event)) + "," + to_compact(payload) + ",";
  for (WebKitWebView* view : bridge->views) {
    ViewState* state = view_state(view);
    if (!state || (target_label && state->window_label != *target_label)) continue;
    std::vector<int64_t> ids;
    for (const Listener& listener : state->listeners) {
      if (listener.event == event) ids.push_back(listener.id);
    }
    // A view with no listener for this event gets no message.
    if (!ids.empty()) deliver_to_document(view, state->token, head + Json(ids).dump() + "]");
  }
}

}  // namespace platform::linux_backend::bridge
