// One "set-presence" through the command handler, with the tray refresh it brings (in-memory
// backend; the preferences file is a real file in a temporary folder).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "main/commands.h"
#include "main/setup.h"
#include "pill/prefs.h"
#include "platform/sim.h"

namespace {

void dispatch_set_presence(platform::App& app, platform::Json args) {
  platform::CommandCall call;
  call.name = "set-presence";
  call.args = std::move(args);
  call.window_label = "main";
  bool ok = false;
  call.respond = [&ok](platform::Result<platform::Json> answer) { ok = answer.ok(); };
  if (!korvenwyld::dispatch_command(app, call) || !ok) std::abort();
}

platform::App ready_app() {
  platform::App app = platform::sim::make_app();
  if (!korvenwyld::setup_app(app, false).ok()) std::abort();
  korvenwyld::set_pill_visible(app, false);  // a preferences file to read at every refresh
  return app;
}

// A new task each time: stored, then the tray's tooltip, title and menu rebuilt.
void SetPresenceWithRefresh(benchmark::State& state) {
  platform::App app = ready_app();
  int64_t id = 0;
  for (auto _ : state) {
    ++id;
    dispatch_set_presence(app, {{"id", id},
                                {"now", "Write the quarterly report for the leadership team"},
                                {"stopAt", "17:30"},
                                {"status", "in_progress"},
                                {"dayClosed", false}});
  }
}
BENCHMARK(SetPresenceWithRefresh);

// The same presence again: stored flags only, no refresh.
void SetPresenceUnchanged(benchmark::State& state) {
  platform::App app = ready_app();
  const platform::Json args = {
      {"id", 7}, {"now", "Write the quarterly report"}, {"stopAt", "17:30"}, {"status", "in_progress"}};
  dispatch_set_presence(app, args);
  for (auto _ : state) dispatch_set_presence(app, args);
}
BENCHMARK(SetPresenceUnchanged);

}  // namespace
