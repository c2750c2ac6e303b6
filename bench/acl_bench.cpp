// One admission check of a page call, admitted and refused; the last two with the refusal text that
// the page then receives.
#include <benchmark/benchmark.h>

#include "context/inner.h"

namespace {

const platform::AppContext& context() {
  static const platform::AppContext built = *korvenwyld::inner(korvenwyld::packaged_pages());
  return built;
}

const std::string packaged_page = "korvenwyld://localhost/index.html";
const std::string web_page = context().config.web_origin + "/capture?source=desktop&initialText=hello";
// The capture page's address with 2000 captured commas, each percent-encoded.
std::string long_capture_address() {
  std::string address = context().config.web_origin + "/capture?source=desktop&initialText=";
  for (int i = 0; i < 2000; ++i) address += "%2C";
  return address;
}
const std::string long_capture_page = long_capture_address();

// The key and the label arrive as strings that the bridge holds, their length known.
void admits(benchmark::State& state, std::string_view key, std::string_view window, bool packaged,
            const std::string* url) {
  const platform::AdmissionCheck& acl = context().acl;
  const platform::PageOrigin origin{packaged, *url};
  for (auto _ : state) benchmark::DoNotOptimize(acl.admits(key, window, window, origin));
}

void admit(benchmark::State& state, std::string_view key, std::string_view window, bool packaged,
           const std::string* url) {
  const platform::AdmissionCheck& acl = context().acl;
  const platform::PageOrigin origin{packaged, *url};
  for (auto _ : state) benchmark::DoNotOptimize(acl.admit(key, window, window, origin));
}

const std::string elsewhere = "https://evil.example/page";

BENCHMARK_CAPTURE(admits, admitted_packaged, "plugin:window|start_dragging", "now-pill", true,
                  &packaged_page);
BENCHMARK_CAPTURE(admits, admitted_web_host, "set-presence", "main", false, &web_page);
BENCHMARK_CAPTURE(admits, admitted_long_capture_address, "capture-context", "capture", false,
                  &long_capture_page);
BENCHMARK_CAPTURE(admits, refused_unknown_key, "capture-selection", "main", true, &packaged_page);
BENCHMARK_CAPTURE(admits, refused_window, "set-presence", "capture", false, &web_page);
BENCHMARK_CAPTURE(admits, refused_elsewhere, "plugin:event|listen", "main", false, &elsewhere);
BENCHMARK_CAPTURE(admit, refused_unknown_key_with_text, "capture-selection", "main", true, &packaged_page);
BENCHMARK_CAPTURE(admit, refused_elsewhere_with_text, "plugin:event|listen", "main", false, &elsewhere);

}  // namespace
