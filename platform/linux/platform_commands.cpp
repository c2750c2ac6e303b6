/*
 * Maps bridge command names that start with plugin: to handlers that read their arguments from the
 * call, check them, and answer with Json or an error. The table joins window_commands with the
 * event, app, process and opener commands and is built on first use. run_platform_command looks
 * the name up and reports an unknown one as unsupported. Argument errors name both the key and the
 * command, in the form invalid_argument gives them.
 */
#include "platform_commands.h"

#include <limits>
#include <string>

#include "args.h"
#include "bridge_events.h"
#include "bridge_internal.h"
#include "platform/services.h"
#include "process.h"

namespace platform::linux_backend {
namespace {

// For key event of command plugin:event|emit and reason r, the message reads: invalid argument
// `event` for command "plugin:event|emit": r.
Error invalid_argument(const CommandCall& call, std::string_view key, std::string_view reason) {
  return make_error("invalid argument `" + std::string(key) + "` for command \"" + call.name +
                    "\": " + std::string(reason));
}

// Errors from optional_text pass through unchanged; only a missing value is turned into the
// required-argument error.
Result<std::string> required_text(const CommandCall& call, std::string_view key) {
  Result<std::optional<std::string>> value = args::optional_text(call, key);
  if (!value) return value.error();
  if (!value.value()) {
    return invalid_argument(call, key, "expected a string, found nothing (the argument is required)");
  }
  return std::move(*value.value());
}

Result<int64_t> required_integer(const CommandCall& call, std::string_view key) {
  Result<std::optional<int64_t>> value = args::optional_integer(call, key);
  if (!value) return value.error();
  if (!value.value()) {
    return invalid_argument(call, key, "expected an integer, found nothing (the argument is required)");
  }
  return *value.value();
}

// The event name of an event command: a non-empty text of at most kMaxEventNameBytes.
Result<std::string> event_name(const CommandCall& call) {
  // An error from required_text skips both checks and is returned as it is; the length limit
  // counts bytes, not characters.
  Result<std::string> name = required_text(call, "event");
  if (name && name->empty()) {
    return invalid_argument(call, "event", "the event name is empty");
  }
  if (name && name->size() > bridge::kMaxEventNameBytes) {
    return invalid_argument(
        call, "event",
        "the event name is longer than " + std::to_string(bridge::kMaxEventNameBytes) + " bytes");
  }
  return name;
}

// A missing payload becomes a default Json rather than an error, so every emit carries a payload.
Json payload_of(const CommandCall& call) {
  auto it = call.args.find("payload");
  return it == call.args.end() ? Json() : *it;
}

Result<Json> event_listen(const PlatformCall& c) {
  Result<std::string> event = event_name(c.call);
  if (!event) return event.error();
  Result<int64_t> handler = required_integer(c.call, "handler");
  if (!handler) return handler.error();
  // The handler id chosen by the caller is echoed back as the answer once the listener is added.
  Status added = bridge::add_listener(c.view, std::move(*event), *handler);
  if (!added) return added.error();
  return Json(*handler);
}

Result<Json> event_unlisten(const PlatformCall& c) {
  Result<std::string> event = event_name(c.call);
  if (!event) return event.error();
  Result<int64_t> id = required_integer(c.call, "eventId");
  if (!id) return id.error();
  // Any outcome of the removal is ignored, so unlistening an unknown id still answers with an
  // empty Json.
  bridge::remove_listener(c.view, *event, *id);
  return Json();
}

Result<Json> event_emit(const PlatformCall& c) {
  Result<std::string> event = event_name(c.call);
  if (!event) return event.error();
  bridge::deliver_event(c.app, *event, payload_of(c.call));
  return Json();
}

// The target is a window label, or an object naming one under "label".
Result<std::string> target_label(const CommandCall& call) {
  // An object with a string label is taken first; an object without one falls through to the
  // error, because it is not a string either.
  auto it = call.args.find("target");
  if (it != call.args.end() && it->is_object()) {
    auto label = it->find("label");
    if (label != it->end() && label->is_string()) return label->get<std::string>();
  }
  if (it != call.args.end() && it->is_string()) return it->get<std::string>();
  return invalid_argument(call, "target", "expected a window label or an object with a `label` string");
}

Result<Json> event_emit_to(const PlatformCall& c) {
  Result<std::string> event = event_name(c.call);
  if (!event) return event.error();
  Result<std::string> target = target_label(c.call);
  if (!target) return target.error();
  bridge::deliver_event(c.app, *event, payload_of(c.call), *target);
  return Json();
}

std::string version_text(const SemVer& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

Result<Json> app_version(const PlatformCall& c) {
  return Json(version_text(c.app.context().package_info.version));
}
Result<Json> app_name(const PlatformCall& c) { return Json(c.app.context().package_info.name); }
Result<Json> app_identifier(const PlatformCall& c) { return Json(c.app.context().config.app_identifier); }

Result<Json> process_exit(const PlatformCall& c) {
  // Without a code the process exits with 0; a value outside int's range is refused before the
  // narrowing cast.
  Result<std::optional<int64_t>> code = args::optional_integer(c.call, "code");
  if (!code) return code.error();
  const int64_t value = code->value_or(0);
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return invalid_argument(c.call, "code", "out of range");
  }
  exit_process(c.app, static_cast<int>(value));
  return Json();
}

Result<Json> process_restart(const PlatformCall& c) {
  restart_process(c.app);
  return Json();
}

Result<Json> opener_open_url(const PlatformCall& c) {
  Result<std::string> url = required_text(c.call, "url");
  if (!url) return url.error();
  // Any with argument, even an empty string, is refused, because only the desktop's default
  // handler is used.
  Result<std::optional<std::string>> with = args::optional_text(c.call, "with");
  if (!with) return with.error();
  if (with->has_value())
    return make_error("opening with a chosen application is not supported on this platform");
  Status opened = opener::open_url(c.app, *url);
  if (!opened) return opened.error();
  return Json();
}

const PlatformCommandTable& commands() {
  // Built once on the first call; initialisation of the static local is thread-safe.
  static const PlatformCommandTable table = [] {
    PlatformCommandTable all = window_commands();
    all.insert({
        {"plugin:event|listen", event_listen},
        {"plugin:event|unlisten", event_unlisten},
        {"plugin:event|emit", event_emit},
        {"plugin:event|emit_to", event_emit_to},
        {"plugin:app|version", app_version},
        {"plugin:app|name", app_name},
        {"plugin:app|identifier", app_identifier},
        {"plugin:process|exit", process_exit},
        {"plugin:process|restart", process_restart},
        {"plugin:opener|open_url", opener_open_url},
    });
    return all;
  }();
  return table;
}

}  // namespace

// Only the prefix is checked, so a plugin: name missing from the table still counts as a platform
// command and is then refused by run_platform_command.
bool is_platform_command(std::string_view key) { return key.starts_with("plugin:"); }

Result<Json> run_platform_command(const PlatformCall& call) {
  auto it = commands().find(call.call.name);
  if (it == commands().end()) return make_error(call.call.name + " is not supported on this platform");
  return it->second(call);
}

}  // namespace platform::linux_backend
