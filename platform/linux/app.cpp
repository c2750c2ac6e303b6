#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app_internal.h"
#include "main_thread.h"
#include "monitors.h"
#include "tasks.h"

namespace platform {

using linux_backend::TaskPool;

const AppContext& App::context() const { return impl_->context; }

StateRegistry& App::registry() const { return impl_->registry; }

std::optional<Window> App::window(std::string_view label) const {
  std::lock_guard lock(impl_->windows_mutex);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return Window(it->second);
}

Result<Window> App::create_window(const WindowOptions& options) {
  return linux_backend::call_on_main([&] { return linux_backend::create_window(*this, options); });
}

Result<std::optional<Monitor>> App::primary_monitor() const {
  return linux_backend::call_on_main([] { return linux_backend::primary_monitor(); });
}

Result<std::optional<Monitor>> App::monitor_from_point(double x, double y) const {
  return linux_backend::call_on_main([x, y] { return linux_backend::monitor_from_point(x, y); });
}

Result<PhysicalPosition> App::cursor_position() const {
  return linux_backend::call_on_main([] { return linux_backend::cursor_position(); });
}

bool App::on_main_thread() const { return linux_backend::on_main_thread(); }

void App::run_on_main(Task task) {
  linux_backend::post_to_main([impl = impl_, task = std::move(task)] {
    if (!impl->exit_requested) task();
  });
}

void App::spawn(Task task) { impl_->pool.spawn(std::move(task)); }

void App::spawn_awaited_at_exit(Task task) {
  ++impl_->awaited_at_exit;
  // Counted off when the task is done with, run or dropped by a pool that has stopped.
  std::shared_ptr<void> count(nullptr, [impl = impl_](void*) {
    --impl->awaited_at_exit;
    g_main_context_wakeup(nullptr);
  });
  impl_->pool.spawn([task = std::move(task), count = std::move(count)] { task(); });
}

void App::spawn_after(Duration delay, Task task) {
  impl_->pool.spawn_at(TaskPool::Clock::now() + delay, std::move(task));
}

namespace {

// One run of a tick, then the next one scheduled an interval after this one was due; a run that
// overran is followed at once, without a burst of the missed ones.
void tick(std::weak_ptr<AppImpl> weak, Duration interval, std::shared_ptr<Task> task,
          TaskPool::Clock::time_point due) {
  linux_backend::run_contained(*task);
  auto impl = weak.lock();
  if (!impl) return;
  auto next = std::max(due + interval, TaskPool::Clock::now());
  impl->pool.spawn_at(next, [weak, interval, task, next] { tick(weak, interval, task, next); });
}

}  // namespace

void App::spawn_ticks(Duration interval, Task task) {
  auto shared = std::make_shared<Task>(std::move(task));
  std::weak_ptr<AppImpl> weak = impl_;
  auto now = TaskPool::Clock::now();
  impl_->pool.spawn([weak, interval, shared, now] { tick(weak, interval, shared, now); });
}

Status App::spawn_thread(Task task, size_t stack_size) {
  return linux_backend::start_thread(std::move(task), stack_size);
}

void App::sleep(Duration duration) { std::this_thread::sleep_for(duration); }

Instant App::monotonic_now() const {
  return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
}

LocalDateTime App::local_now() const {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // localtime_r alone keeps the zone it read first; tzset reads it again, so a change of the
  // system's time zone during the run is followed.
  tzset();
  localtime_r(&now, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::chrono::nanoseconds App::system_time_since_epoch() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
}

uint32_t App::process_id() const { return uint32_t(getpid()); }

void App::write_stderr_line(std::string_view line) {
  // One write, so that lines of several threads never interleave.
  std::string text(line);
  text += '\n';
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += size_t(n);
  }
}

namespace linux_backend {

namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

Result<std::filesystem::path> config_home() {
  if (auto config_home = absolute_from_env("XDG_CONFIG_HOME")) return *config_home;
  if (auto home = absolute_from_env("HOME")) return *home / ".config";
  return make_error("no configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
}

}  // namespace linux_backend

Result<std::filesystem::path> App::app_config_dir() const {
  const std::string& identifier = impl_->context.config.app_identifier;
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
      identifier == "..") {
    return make_error("the application identifier cannot name a folder");
  }
  auto folder = linux_backend::config_home();
  if (!folder) return folder.error();
  return *folder / identifier;
}

namespace {

// A modal dialog that a page opened (its print dialog, say) may run a loop of its own inside the
// main loop, which then cannot end before the dialog does; the end of the run closes such dialogs as
// their close button would.
void close_modal_dialogs() {
  GList* toplevels = gtk_window_list_toplevels();
  // Held, since answering one dialog may destroy another.
  for (GList* item = toplevels; item; item = item->next) g_object_ref(item->data);
  for (GList* item = toplevels; item; item = item->next) {
    if (GTK_IS_DIALOG(item->data) && gtk_window_get_modal(GTK_WINDOW(item->data))) {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_DELETE_EVENT);
    }
  }
  g_list_free_full(toplevels, g_object_unref);
}

}  // namespace

void App::exit(int code) {
  impl_->exit_code = code;
  impl_->exit_requested = true;
  if (impl_->loop) g_main_loop_quit(impl_->loop);
  linux_backend::post_to_main(close_modal_dialogs);
}

}  // namespace platform
