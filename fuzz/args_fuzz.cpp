// Arbitrary JSON as the arguments of the commands that take some: never a crash, and an argument
// error changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/autostart_prompt_state.h"
#include "main/commands.h"
#include "main/presence.h"
#include "main/setup.h"
#include "platform/sim.h"

namespace {

// The parts of the app that a command could change, compared with the defaulted == before and
// after a call.
struct Snapshot {
  korvenwyld::PresenceData presence;
  bool eligible = false;
  bool capture_visible = false;
  size_t events = 0;
  bool operator==(const Snapshot&) const = default;
};

platform::App& fuzz_app() {
  // Built once per process and shared by every input, so each command sees whatever earlier inputs
  // left behind. A failed setup aborts, since no input can run without the app and its "capture"
  // window.
  static platform::App app = [] {
    platform::App made = platform::sim::make_app();
    if (!korvenwyld::setup_app(made, false).ok()) std::abort();
    platform::WindowOptions capture;
    capture.label = "capture";
    if (!made.create_window(capture).ok()) std::abort();
    return made;
  }();
  return app;
}

Snapshot snapshot(platform::App& app) {
  platform::sim::World& world = platform::sim::world(app);
  // events is a count, so any event the call emits shows up as a change.
  return {korvenwyld::current_presence(app), app.state<korvenwyld::AutostartPromptState>()->eligible.load(),
          world.windows.at("capture").visible, world.events.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kCommands[] = {"set-presence", "capture-done", "get-presence"};
  // The first byte's value mod 3 picks the command, and its top bit marks the arguments as raw
  // bytes: 0x82 is 130, 130 % 3 is 1, so "capture-done" with raw bytes.
  const std::string command = kCommands[data[0] % 3];
  const bool raw_bytes = data[0] & 0x80;
  // Parsed with exceptions off, so text that is not JSON comes back discarded and the input is
  // skipped.
  platform::Json args = platform::Json::parse(data + 1, data + size, nullptr, false);
  if (args.is_discarded()) return 0;

  platform::App& app = fuzz_app();
  // Shown again so that every input starts from a visible capture window, whatever an earlier
  // command did to it.
  if (!platform::sim::world(app).windows.at("capture").visible) (void)app.window("capture")->show();
  const Snapshot before = snapshot(app);

  std::optional<platform::Result<platform::Json>> answer;
  platform::CommandCall call;
  call.name = command;
  call.args = std::move(args);
  call.args_are_raw_bytes = raw_bytes;
  call.window_label = "main";
  call.respond = [&](platform::Result<platform::Json> result) {
    // A second answer aborts, and so does a dispatch that returns false or never answers.
    if (answer) std::abort();  // answered exactly once
    answer = std::move(result);
  };
  if (!korvenwyld::dispatch_command(app, call) || !answer) std::abort();

  // Only errors with the prefix that args.cpp's error_text writes have to leave the snapshot
  // unchanged.
  if (!answer->ok() && answer->error().message.starts_with("invalid argument `")) {
    if (!(snapshot(app) == before)) std::abort();
  }
  return 0;
}
