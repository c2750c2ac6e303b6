// One admission check of a page call, admitted and refused.
#include <benchmark/benchmark.h>

#include "context/inner.h"

namespace {

const platform::AppContext& context() {
  static const platform::AppContext built = *korvenwyld::inner(korvenwyld::packaged_pages());
  return built;
}

void admit(benchmark::State& state, const char* key, const char* window, bool packaged, std::string url) {
  const platform::AdmissionCheck& acl = context().acl;
  platform::PageOrigin origin{packaged, std::move(url)};
  for (auto _ : state) benchmark::DoNotOptimize(acl.admit(key, window, window, origin));
}

const std::string packaged_page = "korvenwyld://localhost/index.html";
const std::string web_page = context().config.web_origin + "/capture?source=desktop&initialText=hello";

BENCHMARK_CAPTURE(admit, admitted_packaged, "plugin:window|start_dragging", "now-pill", true, packaged_page);
BENCHMARK_CAPTURE(admit, admitted_web_host, "set-presence", "main", false, web_page);
BENCHMARK_CAPTURE(admit, refused_unknown_key, "capture-selection", "main", true, packaged_page);
BENCHMARK_CAPTURE(admit, refused_window, "set-presence", "capture", false, web_page);
BENCHMARK_CAPTURE(admit, refused_elsewhere, "plugin:event|listen", "main", false,
                  "https://evil.example/page");

}  // namespace
