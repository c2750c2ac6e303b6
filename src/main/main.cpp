// The program's entry: start-up in its fixed order, then the event loop until Quit.
#include <pthread.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/inner.h"
#include "main/startup.h"
#include "platform/builder.h"

namespace {

// The stack size given to the thread that builds the context: 8 MiB.
constexpr size_t kContextStackSize = 8 * 1024 * 1024;

void write_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

struct ContextJob {
  std::optional<platform::Result<platform::AppContext>> result;
};

// Thread entry: writes the result into the job the caller owns; pthread_join orders this write
// before the caller reads it.
void* build_context(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  job->result = korvenwyld::inner(korvenwyld::packaged_pages());
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack; absent when the thread cannot start.
std::optional<platform::Result<platform::AppContext>> build_context_on_own_thread() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  ContextJob job;
  pthread_t thread;
  // pthread_create is tried only when setting the stack size succeeded, and the attributes are
  // destroyed in either case.
  const bool started = pthread_attr_setstacksize(&attributes, kContextStackSize) == 0 &&
                       pthread_create(&thread, &attributes, build_context, &job) == 0;
  pthread_attr_destroy(&attributes);
  // The thread is joined only when it started, and a failed join also counts as no result.
  if (!started || pthread_join(thread, nullptr) != 0) return std::nullopt;
  return std::move(job.result);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv, argv + argc);
  const bool launched_from_autostart = korvenwyld::launched_from_autostart(args);

  // The builder is made before the context, and build consumes the context below.
  platform::Builder builder = korvenwyld::make_builder(launched_from_autostart);

  std::optional<platform::Result<platform::AppContext>> context = build_context_on_own_thread();
  if (!context) {
    write_line("unable to create thread with 8MiB stack");
    // Every start-up failure in main exits with status 101.
    return 101;
  }
  if (!context->ok()) {
    write_line("the generated application context failed during creation: " + context->error().message);
    return 101;
  }

  platform::Result<platform::App> app = builder.build(std::move(*context).value());
  if (!app) {
    write_line("error while running the Korvenwyld desktop app: " + app.error().message);
    return 101;
  }
  return platform::run(app.value());
}
