/*
 * Records which thread is the main one and routes tasks to it: a task posted from elsewhere
 * becomes a one-shot idle source on GLib's default context, and GLib frees the heap-held copy of
 * the task through delete_posted once the source is removed.
 */
#include "main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

#include "app_internal.h"
#include "tasks.h"

namespace platform::linux_backend {

namespace {

// Holds a default id, which matches no thread, until adopt_main_thread runs.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_posted(gpointer data) {
  run_contained(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void adopt_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> task) {
  if (on_main_thread()) {
    run_contained(task);
    return;
  }
  // An idle source on the default context: attaching it is thread-safe and wakes the loop.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(task)), delete_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace platform::linux_backend
