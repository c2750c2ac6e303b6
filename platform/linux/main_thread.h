// Handing work to the GTK main thread from any thread.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace platform::linux_backend {

bool on_main_thread();

// Runs task on the main thread: at once when already there, otherwise posted to the main loop.
void post_to_main(std::function<void()> task);

// Runs f on the main thread and waits for its answer.
template <class F>
auto call_on_main(F&& f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return f();
  std::packaged_task<R()> task(std::forward<F>(f));
  auto answer = task.get_future();
  post_to_main([&task] { task(); });
  return answer.get();
}

}  // namespace platform::linux_backend
