/*
 * Prepares each desktop test and cleans up after it. SetUp starts a display with a window manager,
 * unless this is a child run that already has one. It then points HOME and the XDG folders at a
 * fresh temporary folder, or at the parent's folder in a child run. build and make_window record
 * every app and window they hand out, so TearDown can clear handlers, destroy windows, release
 * apps and remove the folder. run_child_test reruns this binary on one named test while the main
 * loop keeps running. The input helpers inject keys, pointer moves and wheel clicks through XTest
 * on one lazily opened connection.
 */
#include "fixture.h"

#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro would hide the platform's type
#include <sys/wait.h>
#include <unistd.h>

#include "../support/brotli.h"
#include "../support/virtual_display.h"
#include "app_internal.h"
#include "window_impl.h"
#include "window_internal.h"

namespace linux_core_test {

namespace {

// The windows' packaged page: it notes in its title the keys pressed and the wheel turned with
// Control held that reach it.
constexpr char kIndexPage[] = R"(<!doctype html><meta charset="utf-8"><title></title>
<script>
  addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control') document.title += e.key + ';'; });
  addEventListener('wheel', (e) => { if (e.ctrlKey) document.title += 'wheel;'; }, {passive: true});
</script>)";

// The compressed stream and the page table are function statics, so the returned PackagedPages
// refers to storage that lasts the whole process, and compression happens only on the first call.
platform::PackagedPages packaged_pages() {
  static const std::vector<uint8_t> stream = test_support::brotli_compress(kIndexPage);
  static const platform::PackagedPage pages[] = {{"/index.html", "text/html; charset=utf-8", stream}};
  return platform::PackagedPages(pages);
}

}  // namespace

platform::AppContext test_context(platform::AdmissionCheck acl) {
  platform::AppContext context;
  context.packaged_pages = packaged_pages();
  context.config.product_name = "Korvenwyld";
  context.config.version = "0.1.13";
  context.config.app_identifier = "com.korvenwyld.app";
  context.config.web_origin = "http://127.0.0.1:47813";
  context.acl = std::move(acl);
  return context;
}

int DesktopTest::run_child_test(const std::string& test_name,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  // argv[0] is the running binary, read through /proc/self/exe, and the filter limits the child to
  // the one test; the extra args follow it.
  std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=" + test_name};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw_argv;
  // raw_argv points into the strings of argv, so argv must stay alive and unchanged until the
  // spawn; the trailing null ends the list.
  for (auto& arg : argv) raw_argv.push_back(arg.data());
  raw_argv.push_back(nullptr);
  // The child's environment is made here: this process has threads, so the child must not.
  char** envp = g_environ_setenv(g_get_environ(), "LINUX_CORE_CHILD", test_name.c_str(), TRUE);
  // Each g_environ_setenv call answers the updated array, which must replace envp; with overwrite
  // on, a name given in env replaces an earlier value.
  envp = g_environ_setenv(envp, "LINUX_CORE_FOLDER", folder.c_str(), TRUE);
  for (const auto& [name, value] : env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD leaves the child for waitpid below; an empty cwd passes null, so the child
  // keeps this process's directory.
  bool started = g_spawn_async(cwd.empty() ? nullptr : cwd.c_str(), raw_argv.data(), envp,
                               GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                               nullptr, &pid, &error);
  g_strfreev(envp);
  if (!started) {
    ADD_FAILURE() << "cannot start " << test_name << ": " << error->message;
    g_error_free(error);
    return -1;
  }
  int status = 0;
  // Polling with WNOHANG inside pump_until keeps this process's main loop serving its windows for
  // up to 60 seconds while the child runs.
  bool ended = pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
  if (!ended) {
    // A child still running at the limit is killed and then reaped, and the answer is -1, the same
    // as for a child ended by a signal.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool is_child_run(const std::string& test_name) {
  const char* role = getenv("LINUX_CORE_CHILD");
  return role && test_name == role;
}

namespace {

Display* test_connection() {
  // Opened on the first call and kept afterwards; it connects to the DISPLAY in effect at that
  // moment.
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

void fake_key(const std::string& key, bool down) {
  Display* display = test_connection();
  // An unknown name gives NoSymbol, and a keysym absent from the current mapping gives code 0;
  // either one fails the test here.
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
  ASSERT_NE(code, 0) << "no key for " << key;
  XTestFakeKeyEvent(display, code, down, CurrentTime);
  XFlush(display);
}

}  // namespace

void press_key(const std::string& key) { fake_key(key, true); }

void release_key(const std::string& key) { fake_key(key, false); }

void press_chord(const std::vector<std::string>& keys) {
  for (const auto& key : keys) press_key(key);
  // {"Control_L", "w"} gives press Control, press w, release w, release Control, so earlier keys
  // stay held around later ones.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) release_key(*key);
}

void move_pointer(int x, int y) {
  Display* display = test_connection();
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
}

void scroll_wheel(bool up, const std::vector<std::string>& held_keys) {
  Display* display = test_connection();
  for (const auto& key : held_keys) press_key(key);
  // X buttons 4 and 5 are wheel up and wheel down; one click is a press followed by a release,
  // between the held keys' presses and releases.
  unsigned button = up ? 4 : 5;
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  for (auto key = held_keys.rbegin(); key != held_keys.rend(); ++key) release_key(*key);
  XFlush(display);
}

platform::WindowOptions window_options(const std::string& label, bool visible) {
  platform::WindowOptions options;
  options.label = label;
  options.page = platform::WindowPage::packaged("index.html");
  options.title = "Test " + label;
  options.inner_size = {320, 240};
  options.visible = visible;
  return options;
}

void DesktopTest::SetUp() {
  // A child run shares the display of the test that started it.
  const char* display = getenv("DISPLAY");
  if (!getenv("LINUX_CORE_CHILD") || !display || !*display) {
    std::string failure = test_support::start_display({.window_manager = true});
    ASSERT_EQ(failure, "");
  }
  const char* parent_folder = getenv("LINUX_CORE_FOLDER");
  // Both variables are needed to reuse the parent's folder; otherwise a new folder is made, and
  // TearDown removes it.
  child_run_ = getenv("LINUX_CORE_CHILD") && parent_folder;
  if (child_run_) {
    folder = parent_folder;
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "linux-core-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so pattern holds the created path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  config_home = folder / "config";
  runtime_dir = folder / "runtime";
  std::filesystem::create_directories(config_home);
  std::filesystem::create_directories(runtime_dir);
  chmod(runtime_dir.c_str(), 0700);
  // The test display has no accessibility bus to look for.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
}

void DesktopTest::TearDown() {
  // Windows and guards of this test must not reach into the next one run in this process.
  for (auto& window : windows_) {
    // Windows with no GtkWindow are skipped.
    GtkWindow* gtk = platform::linux_backend::gtk_window_of(window);
    if (!gtk) continue;
    {
      // The test's handlers are gone with its body.
      std::lock_guard lock(window.impl()->handlers_mutex);
      window.impl()->handlers.clear();
    }
    gtk_widget_destroy(GTK_WIDGET(gtk));
  }
  for (auto& app : apps_) {
    platform::linux_backend::release_single_instance(*app.impl());
    app.impl()->pool.stop();
  }
  std::error_code ec;
  // The error_code overload turns a failed removal into no exception; a child run leaves the
  // folder to the test that started it.
  if (!child_run_) std::filesystem::remove_all(folder, ec);
}

platform::App DesktopTest::build(std::vector<platform::Service> services, platform::AppContext context) {
  platform::Builder builder;
  for (auto& service : services) builder.service(std::move(service));
  auto app = builder.build(std::move(context));
  if (!app) throw std::runtime_error("build failed: " + app.error().message);
  // Recorded so TearDown can release its single-instance hold and stop its pool.
  apps_.push_back(*app);
  return *app;
}

platform::Window DesktopTest::make_window(platform::App& app, platform::WindowOptions options) {
  // A failure becomes an exception, which ends the test body with the error's message.
  auto window = app.create_window(options);
  if (!window) throw std::runtime_error("create_window failed: " + window.error().message);
  windows_.push_back(*window);
  return *window;
}

}  // namespace linux_core_test
