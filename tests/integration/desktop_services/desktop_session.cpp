/*
 * Builds one desktop session shared by the desktop-services tests, started the first time anything
 * calls session(). The session is a temporary folder, a virtual display, a private D-Bus session
 * bus, two Python helpers (a status-notifier watcher and a notification server) and a
 * platform::App with dialog and notification services. The exported functions stop and restart the
 * helpers, let the bus start the watcher on demand, read the notification server's JSON-lines
 * record and write to its control FIFO, run tool scripts and parse their JSON output, and make
 * D-Bus calls. Every wait goes through pump_until, so D-Bus replies and subprocess callbacks run
 * on this thread.
 */
#include "desktop_session.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/builder.h"
// Last: Xlib defines macros such as Status.
#include "../support/virtual_display.h"

namespace desktop_test {
namespace {

namespace fs = std::filesystem;

// The path is taken from this source file's location, so the tool scripts are found from wherever
// the tests run.
const fs::path kTools = fs::path(__FILE__).parent_path() / "../../e2e/tools";

// Helpers end with this process, whichever way it ends.
void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }

// The child setup runs in each child before exec, so every process spawned here gets SIGKILL when
// the test process dies. argv must not be empty: its first entry is both the program and the name
// used in the error message.
GSubprocess* spawn(const std::vector<std::string>& argv, GSubprocessFlags flags) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
  g_subprocess_launcher_set_child_setup(launcher, die_with_parent, nullptr, nullptr);
  std::vector<const char*> args;
  for (const auto& arg : argv) args.push_back(arg.c_str());
  // spawnv takes a NULL-terminated array, and the pointers remain valid while argv lives.
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!process) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start " + argv.front() + ": " + message);
  }
  return process;
}

// The first line a helper prints on its standard output; its end of file is a failed start.
std::string first_line(GSubprocess* process, const std::string& what) {
  GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  gsize length = 0;
  char* line = g_data_input_stream_read_line_utf8(lines, &length, nullptr, nullptr);
  g_object_unref(lines);
  // A NULL line means end of file or a read error before any line arrived, which is treated as a
  // failed start.
  if (!line) throw std::runtime_error(what + " did not start");
  std::string text(line, length);
  g_free(line);
  return text;
}

// The pointer is taken by reference and set to null, so a second call returns at once and start_*
// can tell that the helper is gone.
void stop(GSubprocess*& process) {
  if (!process) return;
  g_subprocess_force_exit(process);
  // Waiting after the forced exit reaps the child before the last reference is dropped.
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
  process = nullptr;
}

// The bus listens on a new socket under /tmp, and its policy lets any client own any name, send to
// any destination and eavesdrop. @SERVICES@ is replaced with the services folder before the daemon
// reads the file.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <servicedir>@SERVICES@</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Created once and never destroyed. Its child processes end through the parent-death signal, and
// its folder is removed by the atexit handler.
struct Session {
  fs::path folder;
  GSubprocess* bus_daemon = nullptr;
  GSubprocess* watcher = nullptr;
  GSubprocess* notifications = nullptr;
  GDBusConnection* connection = nullptr;
  std::optional<platform::App> app;

  // Paths inside the session folder: the notification record, the control FIFO, and the directory
  // the bus reads service files from.
  fs::path record() const { return folder / "notifications.jsonl"; }
  fs::path control() const { return folder / "notifications.fifo"; }
  fs::path services() const { return folder / "services"; }

  void start() {
    char pattern[] = "/tmp/desktop-services-XXXXXX";
    folder = mkdtemp(pattern);
    // The folder is copied into a static because the lambda given to atexit cannot capture
    // anything; only the static is reachable from it.
    static fs::path scratch = folder;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch, ignored);
    });

    // start_display reports a failure as a non-empty message, which becomes the exception.
    if (std::string failure = test_support::start_display(); !failure.empty())
      throw std::runtime_error(failure);

    // A bus of our own with nothing to start on demand until a test says how: a stopped helper is
    // simply absent.
    fs::create_directory(services());
    std::string config = kBusConfig;
    // The placeholder @SERVICES@ is 10 characters long, the length replaced here.
    config.replace(config.find("@SERVICES@"), 10, services().string());
    std::ofstream(folder / "bus.conf") << config;
    // With --print-address=1 the daemon writes its address to standard output, where first_line
    // reads it.
    bus_daemon = spawn(
        {"dbus-daemon", "--nofork", "--config-file=" + (folder / "bus.conf").string(), "--print-address=1"},
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    // The address is exported before any GLib call opens the session bus, so g_bus_get_sync and
    // every helper spawned later join this bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", first_line(bus_daemon, "dbus-daemon").c_str(), 1);
    // The accessibility bridge is switched off and GSettings is kept in memory, so the App built
    // below reaches for neither.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);

    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!connection) throw std::runtime_error("cannot connect to the test session bus");
    // The shared connection would end the process if the bus went first.
    g_dbus_connection_set_exit_on_close(connection, FALSE);

    // Both helpers hold their bus names before the App is built, because start_tool returns only
    // after a ready line.
    start_watcher_process();
    start_notification_process();

    platform::AppContext context;
    context.config.product_name = "Korvenwyld";
    context.config.version = "0.1.13";
    context.config.app_identifier = "com.korvenwyld.desktop-services-test";
    auto built = platform::Builder()
                     .service(platform::DialogService{})
                     .service(platform::NotificationService{})
                     .build(std::move(context));
    if (!built) throw std::runtime_error("cannot build the application: " + built.error().message);
    app.emplace(std::move(*built));
  }

  // A tool must print ready as its first line once it holds its bus name. Any other line, or end
  // of file, throws.
  GSubprocess* start_tool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", (kTools / tool).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    GSubprocess* process = spawn(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    if (first_line(process, tool) != "ready") throw std::runtime_error(tool + " did not get its bus name");
    return process;
  }

  void start_watcher_process(const std::vector<std::string>& args = {}) {
    watcher = start_tool("sni_watcher.py", args);
  }
  void start_notification_process() {
    notifications = start_tool("notification_server.py",
                               {"--record", record().string(), "--control", control().string()});
  }
};

Session& session() {
  // The lambda runs once, on the first call. If start() throws, the language retries the
  // initialisation on the next call.
  static Session* started = [] {
    auto* s = new Session;
    s->start();
    return s;
  }();
  return *started;
}

// name_owner returns an empty string once GetNameOwner fails, which is what happens when nothing
// owns the name any more.
void wait_until_unowned(const std::string& name) {
  pump_until([&] { return name_owner(name).empty(); });
}

}  // namespace

// The optional is always filled by the time start() returns normally.
platform::App& app() { return *session().app; }

GDBusConnection* bus() { return session().connection; }

// Waits until the bus has dropped the watcher's name, so whatever the test does next finds no
// watcher.
void stop_watcher() {
  stop(session().watcher);
  wait_until_unowned("org.kde.StatusNotifierWatcher");
}

// Does nothing while a watcher is running, so args reach only a newly started watcher.
void start_watcher(const std::vector<std::string>& args) {
  if (!session().watcher) session().start_watcher_process(args);
}

// Writes a service file into the bus's service directory, naming the watcher script, so the bus
// can launch the watcher when its name is requested. Nothing is started here.
void start_watcher_on_demand() {
  std::ofstream(session().services() / "org.kde.StatusNotifierWatcher.service")
      << "[D-BUS Service]\nName=org.kde.StatusNotifierWatcher\nExec=/usr/bin/python3 "
      << (kTools / "sni_watcher.py").string() << "\n";
}

void stop_notification_server() {
  stop(session().notifications);
  wait_until_unowned("org.freedesktop.Notifications");
}

void start_notification_server() {
  if (!session().notifications) session().start_notification_process();
}

// Each non-empty line of the record is one JSON event, in the order written. A record that cannot
// be opened gives an empty list.
std::vector<platform::Json> notification_events() {
  std::vector<platform::Json> events;
  std::ifstream in(session().record());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) events.push_back(platform::Json::parse(line));
  }
  return events;
}

void send_notification_command(const std::string& line) {
  // O_NONBLOCK makes the open fail at once, instead of blocking, when no reader has the FIFO open.
  int fd = open(session().control().c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << "the notification server's control FIFO is not open";
  std::string text = line + "\n";
  EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
}

// Runs the command to completion while pumping the main loop, and kills it after 20 s. Returns
// true only for a normal exit with status 0, and copies the output into out and err when they are
// given.
bool run_command(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  GSubprocess* process =
      spawn(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
  struct Outcome {
    bool done = false;
    std::string out, err;
  } outcome;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* outcome = static_cast<Outcome*>(data);
        char* out = nullptr;
        char* err = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, &err, nullptr)) {
          outcome->out = out ? out : "";
          outcome->err = err ? err : "";
        }
        g_free(out);
        g_free(err);
        // done is set even when communicate fails, so the waits below always end.
        outcome->done = true;
      },
      &outcome);
  bool finished = pump_until([&] { return outcome.done; }, 20s);
  if (!finished) g_subprocess_force_exit(process);
  // After a forced exit the callback still writes into outcome, which lives on this stack. This
  // second wait lets it finish before the function returns.
  pump_until([&] { return outcome.done; });
  bool ok = finished && g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
  g_object_unref(process);
  if (out) *out = outcome.out;
  // On a timeout, err gets a fixed message instead of whatever output had arrived.
  if (err) *err = finished ? outcome.err : argv.front() + " did not finish in time";
  return ok;
}

bool try_tool(const std::string& tool, const std::vector<std::string>& args, platform::Json* output) {
  // Starting the session first means the display, the bus and their environment variables exist
  // before the tool inherits them.
  session();
  std::vector<std::string> argv = {"/usr/bin/python3", (kTools / tool).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, err;
  bool ok = run_command(argv, &out, &err);
  // On success, output holds the parsed standard output. On failure, it holds the error text as a
  // JSON string, which run_tool prints.
  if (output) *output = ok ? platform::Json::parse(out) : platform::Json(err);
  return ok;
}

// A failed tool is recorded as a non-fatal test failure and gives a JSON null.
platform::Json run_tool(const std::string& tool, const std::vector<std::string>& args) {
  platform::Json output;
  if (try_tool(tool, args, &output)) return output;
  ADD_FAILURE() << tool << " failed: " << output.get<std::string>();
  return nullptr;
}

// The call is made asynchronously with a 5000 ms timeout, and the main loop is pumped until it
// completes. Handlers in this process that run on the main loop can still answer while the call
// waits. Returns the reply, or null with the error text in *error when that is asked for.
GVariant* call(const std::string& bus_name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type, std::string* error) {
  struct Answer {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } answer;
  g_dbus_connection_call(
      bus(), bus_name.c_str(), path.c_str(), interface, method, parameters,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        GError* failure = nullptr;
        answer->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
        if (failure) {
          answer->error = failure->message;
          g_error_free(failure);
        }
        answer->done = true;
      },
      &answer);
  pump_until([&] { return answer.done; });
  if (error) *error = answer.error;
  return answer.reply;
}

// Any failure, an unowned name included, gives an empty string.
std::string name_owner(const std::string& name) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return "";
  const char* owner = nullptr;
  // &s borrows the string from the reply, so it is copied before the reply is released.
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

}  // namespace desktop_test
