// What the desktop-service tests share: a virtual display, a private session bus with a tray
// watcher and a notification server on it, the application, and ways to wait and to talk to the bus
// while the main loop keeps running (the tray answers its bus calls on this, the main, thread).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/main_loop.h"
#include "platform/app.h"
#include "platform/json.h"

namespace desktop_test {

using namespace std::chrono_literals;

// The application on the desktop session, both made on first use and kept until the process ends;
// the calling thread becomes the main thread.
platform::App& app();

// Runs the main loop until done() holds or the limit passes; answers done().
using test_support::pump_until;

// The helpers on the bus can be stopped and started again.
void stop_watcher();
void start_watcher(const std::vector<std::string>& args = {});
// Lets the bus start the watcher when a program asks for it, as some desktops do.
void start_watcher_on_demand();
void stop_notification_server();
void start_notification_server();

// What the notification server recorded, one JSON object per event, and its control FIFO.
std::vector<platform::Json> notification_events();
void send_notification_command(const std::string& line);

// Runs a command while the main loop runs; answers whether it ended with code 0.
bool run_command(const std::vector<std::string>& argv, std::string* out = nullptr,
                 std::string* err = nullptr);

// Runs a tool of tests/e2e/tools with python3 while the main loop runs. Answers its JSON output, or
// null after a test failure when it does not succeed.
platform::Json run_tool(const std::string& tool, const std::vector<std::string>& args);
// The same, answering whether it succeeded and leaving failures to the caller.
bool try_tool(const std::string& tool, const std::vector<std::string>& args, platform::Json* output);

// The test's own connection to the session bus.
GDBusConnection* bus();

// A method call that waits for its answer with the main loop running. Answers null and sets error
// when the call fails.
GVariant* call(const std::string& bus_name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type,
               std::string* error = nullptr);

// The unique name that owns a well-known name, or "" when none does.
std::string name_owner(const std::string& name);

}  // namespace desktop_test
