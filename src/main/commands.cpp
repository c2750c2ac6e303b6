/*
 * Routes the pages' commands by name to their handlers: presence reporting and reading, Mark done,
 * the page heartbeat, and the quick-capture commands. The capture commands read the pending
 * capture, hide the capture window and run a selection capture. Each handler checks its arguments
 * first and rejects with that argument's error message before touching any state. Every handler
 * except capture-selection answers before it returns.
 */
#include "main/commands.h"

#include <optional>
#include <string>

#include "args.h"
#include "main/capture_state.h"
#include "main/mark_done.h"
#include "main/presence.h"
#include "main/selection_capture.h"
#include "pill/pill_presence.h"
#include "watchdog/heartbeat.h"

namespace korvenwyld {
namespace {

namespace args = platform::args;
using platform::CommandCall;
using platform::Json;

constexpr char kAppVersion[] = "0.1.13";
// The web application reads this only as information; the program runs on Linux.
constexpr char kPlatformName[] = "linux";

// Every argument is optional, but one of the wrong type rejects the call and stops the parsing.
void set_presence_command(platform::App& app, CommandCall& call) {
  auto id = args::optional_integer(call, "id");
  if (!id) return call.reject(id.error().message);
  auto now = args::optional_text(call, "now");
  if (!now) return call.reject(now.error().message);
  auto stop_at = args::optional_text(call, "stopAt");
  if (!stop_at) return call.reject(stop_at.error().message);
  auto status = args::optional_text(call, "status");
  if (!status) return call.reject(status.error().message);
  auto day_closed = args::optional_flag(call, "dayClosed");
  if (!day_closed) return call.reject(day_closed.error().message);

  platform::Status stored = set_presence(app, id.value(), std::move(now).value(), std::move(stop_at).value(),
                                         std::move(status).value(), day_closed.value());
  // A failure here comes from rebuilding the tray menu; the presence has already been stored by
  // then.
  if (!stored) return call.reject(stored.error().message);
  call.resolve(nullptr);
}

void page_alive_command(platform::App& app, CommandCall& call) {
  auto* heartbeat = app.state<Heartbeat>();
  // Without a registered Heartbeat the call is rejected with a message naming the missing state.
  if (!heartbeat) {
    return call.reject("state not registered for parameter `state` of command \"" + call.name +
                       "\": register Heartbeat before the command is called");
  }
  page_alive(*heartbeat, app.monotonic_now());
  call.resolve(nullptr);
}

Json capture_context(platform::App& app) {
  SelectionCapture capture;
  if (auto* pending = app.state<PendingCapture>()) {
    // Two layers of optional: value_or(nullopt) covers a poisoned lock and
    // value_or(SelectionCapture{}) covers no pending capture. Both give an empty capture whose
    // text is null.
    capture = pending->with([](std::optional<SelectionCapture>& value) { return value; })
                  .value_or(std::nullopt)
                  .value_or(SelectionCapture{});
  }
  // Keys in ascending byte order.
  Json answer = Json::object();
  answer["appVersion"] = kAppVersion;
  answer["duplicate"] = capture.duplicate;
  answer["hadSelection"] = capture.hadSelection;
  // The whole captured text, not the part cut to the limit for the address.
  answer["initialText"] = capture.text ? Json(*capture.text) : Json(nullptr);
  answer["platform"] = kPlatformName;
  answer["source"] = "desktop-hotkey";
  answer["sourceApp"] = capture.sourceApp;
  answer["sourceTitle"] = capture.sourceTitle;
  answer["truncated"] = false;
  return answer;
}

void capture_done_command(platform::App& app, CommandCall& call) {
  auto saved = args::required_flag(call, "saved");
  if (!saved) return call.reject(saved.error().message);
  auto detail = args::optional_text(call, "detail");
  if (!detail) return call.reject(detail.error().message);

  if (auto capture = app.window("capture")) {
    // A missing capture window is skipped; only a failed hide rejects, before the main window is
    // touched.
    if (platform::Status hidden = capture->hide(); !hidden) return call.reject(hidden.error().message);
  }
  if (auto main = app.window("main")) {
    (void)main->set_focus();
    if (saved.value()) {
      // An absent detail is sent as null.
      const Json payload = detail.value() ? Json(*detail.value()) : Json(nullptr);
      if (platform::Status sent = main->emit("capture-saved", payload); !sent) {
        return call.reject(sent.error().message);
      }
    }
  }
  call.resolve(nullptr);
}

// Answered when the capture ends; a call while another capture runs is refused.
void capture_selection_command(platform::App& app, CommandCall& call) {
  // The respond callback is copied into the continuation so the call can be answered after this
  // function returns; when start_capture reports false, the call is rejected here instead.
  const bool started = start_capture(
      app, [respond = call.respond](const SelectionCapture& capture) { respond(to_json(capture)); });
  if (!started) call.reject("a selection capture is already running");
}

}  // namespace

bool dispatch_command(platform::App& app, CommandCall& call) {
  const std::string& name = call.name;
  if (name == "set-presence") {
    set_presence_command(app, call);
  } else if (name == "get-presence") {
    // Answers from a copy of the stored presence, so an unregistered state or a poisoned lock
    // gives the initial values.
    call.resolve(to_json(pill_presence_of(current_presence(app))));
  } else if (name == "pill-done") {
    handle_tray_mark_done(app);
    call.resolve(nullptr);
  } else if (name == "page-alive") {
    page_alive_command(app, call);
  } else if (name == "capture-context") {
    call.resolve(capture_context(app));
  } else if (name == "capture-done") {
    capture_done_command(app, call);
  } else if (name == "capture-selection") {
    capture_selection_command(app, call);
  } else {
    // An unknown name is left unanswered so the caller can treat it another way.
    return false;
  }
  return true;
}

}  // namespace korvenwyld
