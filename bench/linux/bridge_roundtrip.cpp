// A page call's round trip through the bridge against WebKit's own floor, side by side in one run.
//
// The bridge: core.invoke('page-alive') from a packaged page in the window `main`, with the program's
// own grants and page scripts, through the admission check to the command handler and back. The
// floor: a bare web view (no page scripts) whose page posts to a script message handler of its own
// that answers at once with the same text. Each page calls again as soon as an answer arrives, so
// the time between two arrivals at the native side is one round trip. The two alternate in rounds of
// kRound calls (a paused page simply waits for its answer) after a warm-up of each, so that both see
// the same machine.
//
// Counters: the median and the 99th percentile of each one's round trip; the main thread's CPU time
// per call of each; the ratio of the medians; and the main thread's CPU time that the bridge adds to
// a call over the floor, which is the bridge's own native work. Then the CPU time per call of every
// thread of this process and its children (the web processes above all) for each, and what the
// bridge adds there: on a loaded machine the medians move with the load, the work far less, and the
// web processes' part is where the page scripts' own cost shows.
//
// Runs on an Xvfb of its own. To tame noise, pin the whole process tree to one CPU:
//   taskset -c 3 build/test/bench/bridge_roundtrip
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/integration/support/main_loop.h"
#include "program_app.h"
#include "window_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 500;
constexpr int kRound = 200;
constexpr int kRounds = 25;

constexpr char kBridgePage[] = R"(<!doctype html><meta charset="utf-8"><title>bridge</title>
<script>
  window.callForever = async () => {
    for (;;) await window.__KORVENWYLD__.core.invoke('page-alive');
  };
</script>)";

constexpr char kFloorPage[] = R"(<!doctype html><meta charset="utf-8"><title>floor</title>
<script>
  window.callForever = async () => {
    for (;;) await window.webkit.messageHandlers.floor.postMessage('page-alive');
  };
</script>)";

double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// The parent process id in /proc/<pid>/stat: the fourth field, counted after the name in parentheses,
// which may hold spaces or parentheses itself.
std::string parent_of(const std::filesystem::path& process) {
  std::ifstream stat_file(process / "stat");
  std::string line;
  std::getline(stat_file, line);
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return {};
  std::string state;
  std::string parent;
  std::istringstream(line.substr(name_end + 1)) >> state >> parent;
  return parent;
}

// The CPU time of every thread of this process and of its children (the web processes, the network
// process, the display server), from the scheduler's own accounting.
double tree_cpu_us() {
  namespace fs = std::filesystem;
  const std::string self = std::to_string(getpid());
  double total_ns = 0;
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    if (!std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    if (pid != self && parent_of(process.path()) != self) continue;
    for (const fs::directory_entry& thread : fs::directory_iterator(process.path() / "task", error)) {
      std::ifstream schedstat(thread.path() / "schedstat");
      double run_ns = 0;
      if (schedstat >> run_ns) total_ns += run_ns;
    }
  }
  return total_ns / 1e3;
}

// One page that calls: when its calls arrived, and the answer of the one that waits while paused.
struct Caller {
  std::vector<Clock::time_point> arrivals;
  bool paused = true;
  std::function<void()> held;

  void arrived(std::function<void()> answer) {
    arrivals.push_back(Clock::now());
    if (paused) {
      held = std::move(answer);
    } else {
      answer();
    }
  }
};

Caller bridge_caller;
Caller floor_caller;

platform::App build_app() {
  return program_app(kBridgePage, [](platform::App&, platform::CommandCall& call) {
    if (call.name != "page-alive") return false;
    bridge_caller.arrived([respond = call.respond] { respond(platform::Json(nullptr)); });
    return true;
  });
}

gboolean floor_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer) {
  floor_caller.arrived([reply = webkit_script_message_reply_ref(reply),
                        context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))] {
    g_autoptr(JSCValue) answer = jsc_value_new_string(context, "null");
    webkit_script_message_reply_return_value(reply, answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  return TRUE;
}

WebKitWebView* bridge_view(platform::App& app) {
  platform::WindowOptions options;
  options.label = "main";
  options.page = platform::WindowPage::packaged("index.html");
  auto window = app.create_window(options);
  if (!window) throw std::runtime_error(window.error().message);
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(platform::linux_backend::gtk_window_of(*window))));
}

WebKitWebView* floor_view() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::floor", G_CALLBACK(floor_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, kFloorPage, "http://127.0.0.1/");
  return view;
}

struct Sample {
  std::vector<double> trips_us;
  double cpu_us = 0;
  double tree_cpu_us = 0;
  int calls = 0;
};

// Lets the caller make count calls, then pauses it again; records each round trip, the main
// thread's CPU time and that of the whole process tree.
void run_calls(Caller& caller, int count, Sample* sample) {
  const size_t first = caller.arrivals.size();
  const double tree_before = sample ? tree_cpu_us() : 0;
  const double cpu_before = thread_cpu_us();
  caller.paused = false;
  std::exchange(caller.held, nullptr)();
  while (caller.arrivals.size() < first + size_t(count)) g_main_context_iteration(nullptr, TRUE);
  caller.paused = true;  // the last call waits, answered when the caller runs again
  if (!sample) return;
  sample->cpu_us += thread_cpu_us() - cpu_before;
  sample->tree_cpu_us += tree_cpu_us() - tree_before;
  sample->calls += count;
  for (size_t i = first + 1; i < caller.arrivals.size(); ++i) {
    sample->trips_us.push_back(
        std::chrono::duration<double, std::micro>(caller.arrivals[i] - caller.arrivals[i - 1]).count());
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

void start_calling() {
  static platform::App app = build_app();
  WebKitWebView* views[] = {bridge_view(app), floor_view()};
  auto loaded = [](WebKitWebView* view) {
    return webkit_web_view_get_uri(view) && !webkit_web_view_is_loading(view);
  };
  if (!test_support::pump_until([&] { return loaded(views[0]) && loaded(views[1]); },
                                std::chrono::seconds(60))) {
    throw std::runtime_error("the pages did not load");
  }
  for (WebKitWebView* view : views) {
    webkit_web_view_evaluate_javascript(view, "callForever()", -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  if (!test_support::pump_until([] { return bridge_caller.held && floor_caller.held; },
                                std::chrono::seconds(60))) {
    throw std::runtime_error("no call arrived");
  }
  run_calls(floor_caller, kWarmUp, nullptr);
  run_calls(bridge_caller, kWarmUp, nullptr);
}

void BridgeAgainstFloor(benchmark::State& state) {
  start_calling();
  Sample floor;
  Sample bridge;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      run_calls(floor_caller, kRound, &floor);
      run_calls(bridge_caller, kRound, &bridge);
    }
  }
  const double floor_cpu = floor.cpu_us / floor.calls;
  const double bridge_cpu = bridge.cpu_us / bridge.calls;
  state.counters["floor_median_us"] = percentile(floor.trips_us, 0.5);
  state.counters["floor_p99_us"] = percentile(floor.trips_us, 0.99);
  state.counters["bridge_median_us"] = percentile(bridge.trips_us, 0.5);
  state.counters["bridge_p99_us"] = percentile(bridge.trips_us, 0.99);
  state.counters["median_ratio"] = percentile(bridge.trips_us, 0.5) / percentile(floor.trips_us, 0.5);
  state.counters["floor_main_cpu_us"] = floor_cpu;
  state.counters["bridge_main_cpu_us"] = bridge_cpu;
  state.counters["bridge_native_us"] = bridge_cpu - floor_cpu;
  const double floor_tree_cpu = floor.tree_cpu_us / floor.calls;
  const double bridge_tree_cpu = bridge.tree_cpu_us / bridge.calls;
  state.counters["floor_all_cpu_us"] = floor_tree_cpu;
  state.counters["bridge_all_cpu_us"] = bridge_tree_cpu;
  state.counters["bridge_added_cpu_us"] = bridge_tree_cpu - floor_tree_cpu;
}

BENCHMARK(BridgeAgainstFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
