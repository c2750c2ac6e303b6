#include "process.h"

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "app_internal.h"
#include "hotkey.h"
#include "main_thread.h"

namespace platform::linux_backend {

void exit_process(App& app, int code) { app.exit(code); }

Result<std::string> program_path() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return make_error("cannot find this program's path: " + ec.message());
  // The kernel marks a file that was replaced since the start; the new file is at the same path.
  constexpr std::string_view kReplaced = " (deleted)";
  if (path.ends_with(kReplaced)) path.erase(path.size() - kReplaced.size());
  // Removed with nothing in its place, it can no longer be started.
  if (::access(path.c_str(), X_OK) != 0) return make_error("this program's file is gone: " + path);
  return path;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

namespace {

Status spawn_again() {
  auto program = program_path();
  if (!program) return program.error();
  std::vector<std::string> args = process_arguments();
  if (args.empty()) args.push_back(*program);
  // The file to run, then the arguments from the original name on.
  std::vector<char*> argv{program->data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // GLib closes every other descriptor in the child, the guard's socket included.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr, nullptr,
                     &error)) {
    std::string message = error->message;
    g_error_free(error);
    return make_error("cannot start the program again: " + message);
  }
  return {};
}

}  // namespace

void restart_process(App& app) {
  post_to_main([app]() mutable {
    // The new copy must find no running copy to hand over to, and must read the saved window state.
    finish_services(app);
    if (spawn_again()) {
      // Long before the new copy gets to take the hotkey.
      release_hotkeys();
      app.exit(0);
    } else if (const auto& service = app.impl()->single_instance_service) {
      start_single_instance(app, *service);
    }
  });
}

}  // namespace platform::linux_backend
