// What the bridge tests share: a display with a window manager, one application built through the
// Builder with pages, grants and a command handler of the tests' own, loopback web servers, and ways
// to drive a page while the main loop runs.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/window.h"

namespace bridge_test {

using namespace std::chrono_literals;
using platform::Json;

// What the tests' command handler was asked, in order. "echo" answers its arguments and the
// caller's window, "late" answers from a pool thread, "fail" rejects, "throws" throws, "dropped"
// never answers; any other name is not handled.
struct HandledCall {
  std::string name;
  Json args;
  bool raw_bytes = false;
  std::string window_label;
};
std::vector<HandledCall> handled_calls();

// The paths that the loopback servers were asked for, in order. Besides a small page at any path,
// they answer "/nothing" with 204 No Content, "/download" with a file to save and "/attacker" with
// a page that runs kAttackerScript.
std::vector<std::string> served_paths();

// A frame's script that, given {type: 'loot', loot: [texts]} by its parent, tries every way to the
// program that it can see with each text (every message handler it has, its parent's bridge and
// document), then tells the parent {type: 'attempts', handlers, tried, answered, bridge, document}.
extern const char kAttackerScript[];

// The application, built on first use; the calling thread becomes its main thread. Its grants:
// windows "main-*" (packaged and web host), "pill-*" (packaged) and "plain-*" (nothing).
platform::App& app();

// The two loopback web servers: the web host of the grants, and a host that no grant names.
// Both answer a small page at any path.
std::string web_host_url(const std::string& path);
std::string elsewhere_url(const std::string& path);
// An address on this machine that refuses every connection.
std::string unreachable_url(const std::string& path);

// The desktop's URL handler of this test process, for every scheme the opener takes, records what
// it was started with in this file: the number of its arguments, a line break, the first argument.
std::filesystem::path url_handler_record();

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

// A window with its web view, closed at the end of the test.
struct Page {
  platform::Window window;
  WebKitWebView* view;
};

// Waits until the view shows the address and has loaded it.
bool wait_loaded(WebKitWebView* view, const std::string& url);

// Runs a script body (an async function: it may await) in the page, or in the named script world of
// its top frame, and answers the JSON of its result; a script that throws answers
// {"exception": message}.
Json run_js(WebKitWebView* view, const std::string& body, const Json& vars = Json::object(),
            const char* world = nullptr);

// core.invoke from the page: its answer, or its rejection, which must be a text.
platform::Result<Json> invoke(WebKitWebView* view, const std::string& command,
                              const Json& args = Json::object());

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens a window labelled prefix plus a fresh number and waits until its page has loaded.
  Page open(const std::string& prefix, const platform::WindowPage& page, bool resizable = true);

 private:
  std::vector<Page> pages_;
};

}  // namespace bridge_test
