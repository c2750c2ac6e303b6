// Heavy page calls through the bridge: "set-presence" with 100,000 keys, and with as many short keys
// as fit in the 4 MiB limit (about half a million), from a packaged page in `main` (admitted) and in
// `now-pill` (refused), with the program's own grants and page scripts. The command handler reads
// the five arguments as "set-presence" does and answers null.
//
// Reported per call: the round trip as the page sees it (from invoke to its answer, the page's own
// JSON.stringify included) and the main thread's CPU time meanwhile, which is what the tray, the
// hotkey and the other windows wait for.
//
// Runs on an Xvfb of its own: build/test/bench/bridge_heavy_calls
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../../tests/integration/support/main_loop.h"
#include "args.h"
#include "program_app.h"
#include "window_internal.h"

namespace {

// heavyCall(keys): keys > 0 makes that many keys "k0", "k1"...; keys == 0 fills the size limit with
// the shortest keys there are (upper case, so that none is an argument of "set-presence").
constexpr char kPage[] = R"(<!doctype html><meta charset="utf-8"><title>heavy calls</title>
<script>
  window.heavyCall = async (keys) => {
    const args = {};
    if (keys > 0) {
      for (let i = 0; i < keys; i++) args['k' + i] = i;
    } else {
      const room = 4 * 1024 * 1024 - 'set-presence'.length - 2;
      for (let i = 0, used = 0; used + 12 <= room; i++) {
        const key = i.toString(36).toUpperCase();
        args[key] = 0;
        used += key.length + 5;
      }
    }
    const start = performance.now();
    let outcome = 'answered';
    try {
      await window.__KORVENWYLD__.core.invoke('set-presence', args);
    } catch (error) {
      outcome = String(error);
    }
    return JSON.stringify({ms: performance.now() - start, outcome, keys: Object.keys(args).length});
  };
</script>)";

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

bool reads_presence(platform::App&, platform::CommandCall& call) {
  if (call.name != "set-presence") return false;
  namespace args = platform::args;
  const bool read = args::optional_integer(call, "id") && args::optional_text(call, "now") &&
                    args::optional_text(call, "stopAt") && args::optional_text(call, "status") &&
                    args::optional_flag(call, "dayClosed");
  if (read) {
    call.resolve(nullptr);
  } else {
    call.reject("unreadable arguments");
  }
  return true;
}

platform::App& app() {
  static platform::App built = program_app(kPage, reads_presence);
  return built;
}

WebKitWebView* view_of(const std::string& label) {
  if (!app().window(label)) {
    platform::WindowOptions options;
    options.label = label;
    options.page = platform::WindowPage::packaged("index.html");
    if (!app().create_window(options)) throw std::runtime_error("cannot open " + label);
  }
  auto* view = WEBKIT_WEB_VIEW(
      gtk_bin_get_child(GTK_BIN(platform::linux_backend::gtk_window_of(*app().window(label)))));
  if (!test_support::pump_until(
          [&] { return webkit_web_view_get_uri(view) && !webkit_web_view_is_loading(view); },
          std::chrono::seconds(60))) {
    throw std::runtime_error("the page did not load");
  }
  return view;
}

struct Run {
  bool done = false;
  platform::Json result;
};

void finished(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  g_autofree char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  run->result =
      text ? platform::Json::parse(text) : platform::Json{{"outcome", error ? error->message : "?"}};
  run->done = true;
}

void HeavyCall(benchmark::State& state, const char* window, int keys) {
  WebKitWebView* view = view_of(window);
  GVariantDict arguments;
  double page_ms = 0;
  double main_ms = 0;
  platform::Json last;
  for (auto _ : state) {
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "keys", "i", keys);
    Run run;
    const double cpu_before = thread_cpu_ms();
    webkit_web_view_call_async_javascript_function(view, "return await heavyCall(keys);", -1,
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                   finished, &run);
    test_support::pump_until([&] { return run.done; }, std::chrono::minutes(5));
    main_ms += thread_cpu_ms() - cpu_before;
    if (!run.result.contains("ms")) return state.SkipWithError(run.result.dump().c_str());
    page_ms += run.result["ms"].get<double>();
    state.SetIterationTime(run.result["ms"].get<double>() / 1e3);
    last = run.result;
  }
  state.counters["page_round_trip_ms"] = page_ms / double(state.iterations());
  state.counters["main_thread_cpu_ms"] = main_ms / double(state.iterations());
  state.counters["keys"] = last["keys"].get<double>();
  state.SetLabel(last["outcome"].get<std::string>().substr(0, 60));
}

BENCHMARK_CAPTURE(HeavyCall, keys_100000_admitted, "main", 100000)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(HeavyCall, keys_100000_refused, "now-pill", 100000)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(HeavyCall, short_keys_4MiB_admitted, "main", 0)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(HeavyCall, short_keys_4MiB_refused, "now-pill", 0)->UseManualTime()->Iterations(5);

}  // namespace
