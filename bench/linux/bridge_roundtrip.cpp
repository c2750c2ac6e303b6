// One admitted page call's round trip: from core.invoke in a page through the admission check to the
// command handler and back into the page, with the program's own grants and page scripts. The page
// calls "page-alive" again as soon as each answer arrives, so the time between two arrivals at the
// handler is one round trip. Runs on an Xvfb of its own; reports the median and the 99th percentile.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "../../tests/integration/support/brotli.h"
#include "../../tests/integration/support/main_loop.h"
#include "../../tests/integration/support/virtual_display.h"
#include "bridge.h"
#include "context/inner.h"
#include "platform/builder.h"
#include "window_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPage[] = R"(<!doctype html><meta charset="utf-8"><title>round trip</title>
<script>
  window.callForever = async () => {
    for (;;) await window.__KORVENWYLD__.core.invoke('page-alive');
  };
</script>)";

std::vector<Clock::time_point> arrivals;

platform::App build_app() {
  if (std::string failure = test_support::start_display(); !failure.empty())
    throw std::runtime_error(failure);
  static const std::vector<uint8_t> stream = test_support::brotli_compress(kPage);
  static const platform::PackagedPage pages[] = {{"/index.html", "text/html; charset=utf-8", stream}};
  auto context = korvenwyld::inner(platform::PackagedPages(pages));
  if (!context) throw std::runtime_error(context.error().message);
  platform::Builder builder;
  builder.command_handler([](platform::App&, platform::CommandCall& call) {
    if (call.name != "page-alive") return false;
    arrivals.push_back(Clock::now());
    call.resolve(nullptr);
    return true;
  });
  auto app = builder.build(std::move(*context));
  if (!app) throw std::runtime_error(app.error().message);
  return *app;
}

void BridgeRoundTrip(benchmark::State& state) {
  static platform::App app = build_app();
  platform::WindowOptions options;
  options.label = "main";
  options.page = platform::WindowPage::packaged("index.html");
  auto window = app.create_window(options);
  if (!window) return state.SkipWithError(window.error().message.c_str());
  const std::string url = platform::linux_backend::bridge::packaged_url("index.html");
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(platform::linux_backend::gtk_window_of(*window))));
  if (!test_support::pump_until(
          [&] { return url == webkit_web_view_get_uri(view) && !webkit_web_view_is_loading(view); })) {
    return state.SkipWithError("the page did not load");
  }
  arrivals.clear();
  webkit_web_view_evaluate_javascript(view, "callForever()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!test_support::pump_until([] { return !arrivals.empty(); }))
    return state.SkipWithError("no call arrived");

  std::vector<double> samples;
  for (auto _ : state) {
    const size_t seen = arrivals.size();
    while (arrivals.size() == seen) g_main_context_iteration(nullptr, TRUE);
    const std::chrono::duration<double> trip = arrivals[seen] - arrivals[seen - 1];
    state.SetIterationTime(trip.count());
    samples.push_back(trip.count() * 1e6);
  }
  (void)window->close();
  test_support::pump_until([&] { return !app.window("main"); });

  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

BENCHMARK(BridgeRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
