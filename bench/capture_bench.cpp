// One selection capture on the in-memory backend, whose waits pass in virtual time: what is measured
// is the capture's own work beyond them (the clipboard round trips, the key synthesis, the marker
// and the duplicate test), and the capture address built from its result.
#include <benchmark/benchmark.h>

#include <string>

#include "main/capture_state.h"
#include "main/capture_window.h"
#include "main/selection_capture.h"
#include "platform/sim.h"

namespace {

platform::App capture_app(const std::string& selection) {
  platform::App app = platform::sim::make_app();
  app.manage<korvenwyld::LastCapture>();
  app.manage<korvenwyld::PendingCapture>();
  app.manage<korvenwyld::SharedClipboard>();
  platform::sim::World& world = platform::sim::world(app);
  world.clipboard = "what the user had copied";
  world.front_window = platform::FrontWindow{"Notes", "Quarterly report \u2014 draft 3"};
  world.on_copy_keystroke = [selection](platform::sim::World& w) { w.clipboard = selection; };
  return app;
}

std::string selection_of(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += "S\u00E9lection, ";
  return text;
}

// Argument: bytes of the selected text.
void CaptureSelection(benchmark::State& state) {
  platform::App app = capture_app(selection_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(korvenwyld::capture_selection_impl(app));
  platform::sim::end(app);
}
BENCHMARK(CaptureSelection)->Arg(20)->Arg(5000);

// The address the capture window is sent to, from a capture of that many bytes.
void CaptureAddress(benchmark::State& state) {
  korvenwyld::SelectionCapture capture;
  capture.text = selection_of(state);
  capture.hadSelection = true;
  capture.sourceApp = "Notes";
  capture.sourceTitle = "Quarterly report \u2014 draft 3";
  for (auto _ : state)
    benchmark::DoNotOptimize(korvenwyld::capture_address("https://app.korvenwyld.com", capture));
}
BENCHMARK(CaptureAddress)->Arg(20)->Arg(5000);

}  // namespace
