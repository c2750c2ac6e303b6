// Waiting for a condition while the GLib main loop of the calling (main) thread keeps running, so
// that window events, posted tasks and bus calls are handled meanwhile.
// Include it as "../support/main_loop.h".
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace test_support {

// Runs the default main context until done() holds or the limit passes; answers done().
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A short wake-up, so that a condition that another thread makes true is seen promptly.
  guint wake = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = done();
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    reached = done();
  }
  g_source_remove(wake);
  return reached;
}

}  // namespace test_support
