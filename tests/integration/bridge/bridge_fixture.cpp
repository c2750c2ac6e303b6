/*
 * Builds the one application that all bridge tests share, once per process. It starts a virtual
 * display with a window manager, sets up a private desktop whose URL handler records its
 * arguments, and builds the App with Brotli-compressed packaged pages, page scripts read from the
 * source tree, a grant table and a command handler that records every call. Two loopback HTTP
 * servers and one refusing port supply remote pages, and each requested path is recorded under its
 * own mutex. open_page, run_js and invoke drive windows by pumping the main loop until WebKit
 * reports a result. SetUp clears the recorded calls but not the served paths, which build up over
 * the whole process.
 */
#include "bridge_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "../support/brotli.h"
#include "../support/main_loop.h"
#include "../support/virtual_display.h"
#include "bridge.h"
#include "platform/builder.h"
#include "platform/context.h"
#include "window_internal.h"

namespace bridge_test {
namespace {

namespace fs = std::filesystem;
using platform::CommandGrant;

// ---- Packaged pages ----------------------------------------------------------------------------

constexpr char kIndexPage[] = R"(<!doctype html><meta charset="utf-8"><title>index</title>
<p id="text">Packaged — ok</p><img id="logo" src="logo.png">)";

// Each packaged page carries its name in its title, so tests can tell which page is shown.
constexpr char kOtherPage[] = R"(<!doctype html><meta charset="utf-8"><title>other</title><p>other</p>)";

// The iframe loads inner.html relative to the frames page, so both are served from the packaged
// pages.
constexpr char kFramesPage[] = R"(<!doctype html><meta charset="utf-8"><title>frames</title>
<iframe id="inner" src="inner.html"></iframe>)";

constexpr char kInnerPage[] = R"(<!doctype html><meta charset="utf-8"><title>inner</title><p>inner</p>)";

// Only #pill and #text carry the drag-region attribute. The span, button, svg and input inside the
// pill and the #outside div do not carry it.
constexpr char kDragPage[] = R"(<!doctype html><meta charset="utf-8"><title>drag</title>
<style>body { margin: 0 } #pill { width: 300px; height: 48px; background: #ddd }</style>
<div id="pill" data-korvenwyld-drag-region>
  <span id="text" data-korvenwyld-drag-region>Task</span><span id="plain">plain</span>
  <button id="button"><svg id="mark" width="10" height="10"><path d="M1 1L9 9"/></svg></button>
  <input id="field">
</div>
<div id="outside">outside</div>)";

// A PNG of one pixel.
constexpr char kLogoBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// The static vectors are filled on the first call only, and later calls return pages built from
// the same table. All streams are compressed before any table entry is made, so entry i takes the
// finished stream i, matched to files[i] by position.
platform::PackagedPages packaged_pages() {
  static std::vector<std::vector<uint8_t>> streams;
  static std::vector<platform::PackagedPage> table;
  if (table.empty()) {
    gsize logo_size = 0;
    // The decoded bytes are copied into a std::string in the files array before g_free releases
    // them.
    guchar* logo = g_base64_decode(kLogoBase64, &logo_size);
    const std::pair<const char*, std::string> files[] = {
        {"/index.html", kIndexPage},   {"/other.html", kOtherPage},
        {"/frames.html", kFramesPage}, {"/inner.html", kInnerPage},
        {"/drag.html", kDragPage},     {"/logo.png", std::string(reinterpret_cast<char*>(logo), logo_size)},
    };
    g_free(logo);
    for (const auto& [path, content] : files) streams.push_back(test_support::brotli_compress(content));
    for (size_t i = 0; i < std::size(files); ++i) {
      const std::string_view path = files[i].first;
      // The MIME type depends only on the suffix: "/logo.png" gets image/png, and every other path
      // gets text/html; charset=utf-8.
      table.push_back({path, path.ends_with(".png") ? "image/png" : "text/html; charset=utf-8", streams[i]});
    }
  }
  return platform::PackagedPages(table);
}

// The page scripts as the program embeds them: every file of platform/page_scripts, in name order.
std::vector<std::string_view> page_scripts() {
  static std::vector<std::string> texts;
  if (texts.empty()) {
    std::vector<fs::path> files;
    for (const auto& entry :
         fs::directory_iterator(fs::path(__FILE__).parent_path() / "../../../platform/page_scripts")) {
      if (entry.path().extension() == ".js") files.push_back(entry.path());
    }
    // directory_iterator yields entries in no set order, and sorting paths within one folder sorts
    // them by file name.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::ifstream in(file);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  // The views point into the static strings, which are never changed after they are first filled.
  return {texts.begin(), texts.end()};
}

// ---- Loopback web servers ----------------------------------------------------------------------

constexpr char kRemotePage[] = R"(<!doctype html><meta charset="utf-8"><title>remote</title><p>remote</p>)";

// Detached answer threads append to requests, and served_paths copies it; both take this mutex.
std::mutex requests_mutex;
std::vector<std::string> requests;

// The answer to a request line's path: the attacker's page, nothing at all (204), a download, or
// the plain remote page.
std::string response_to(const std::string& path) {
  // Extra headers go before Connection: close. Content-Length is the body size, so the download
  // sends Content-Length: 64.
  auto page = [](const std::string& extra, const std::string& type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "Connection: close\r\n\r\n" + body;
  };
  // A 204 answer carries no body and no Content-Length.
  if (path == "/nothing") return "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  if (path == "/download") {
    return page("Content-Disposition: attachment; filename=\"notes.bin\"\r\n", "application/octet-stream",
                std::string(64, 'x'));
  }
  if (path == "/attacker") {
    return page("", "text/html; charset=utf-8",
                std::string("<!doctype html><script>") + kAttackerScript + "</script>");
  }
  return page("", "text/html; charset=utf-8", kRemotePage);
}

void answer(int client) {
  std::string request;
  char buffer[4096];
  // The loop reads until the blank line that ends the headers, or until the peer closes or errors.
  // Any request body is ignored.
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, size_t(got));
  }
  // "GET /path HTTP/1.1"
  const size_t start = request.find(' ') + 1;
  // The query is cut off at '?'. Example: "GET /download?x HTTP/1.1" gives start 4 and stops at
  // 13, so the path is "/download".
  const std::string path = request.substr(start, request.find_first_of(" ?", start) - start);
  {
    std::lock_guard lock(requests_mutex);
    requests.push_back(path);
  }
  const std::string response = response_to(path);
  ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
  ::close(client);
}

// Serves on a free loopback port for as long as the process lives.
uint16_t start_server() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The zero-initialised port asks the kernel for a free one, and getsockname below reads back the
  // port it chose.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot start a loopback server");
  }
  // The accept loop and each connection run on detached threads, and the listening socket is never
  // closed.
  std::thread([fd] {
    for (;;) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) std::thread(answer, client).detach();
    }
  }).detach();
  return ntohs(address.sin_port);
}

// A loopback port that is held but never listened on, so that every connection to it is refused.
uint16_t refusing_port() {
  // The socket is bound once and kept open for the whole process, so no other socket can take the
  // port while tests use it.
  static const uint16_t port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot hold a loopback port");
    }
    return ntohs(address.sin_port);
  }();
  return port;
}

uint16_t web_host_port() {
  // Each start_server call opens its own server, so the two hosts differ only in port. Only
  // web_host_port appears in the remote grants.
  static const uint16_t port = start_server();
  return port;
}

uint16_t elsewhere_port() {
  static const uint16_t port = start_server();
  return port;
}

// ---- The application ---------------------------------------------------------------------------

std::mutex calls_mutex;
// Appended by handle, which may run off the test thread; cleared by SetUp and copied by
// handled_calls.
std::vector<HandledCall> calls;

// Answers true when the name is handled, including "dropped", which never answers. Answers false
// for any other name. "throws" leaves by its exception. For binary arguments, echo answers their
// byte count, so three raw bytes give {"args":3,...}.
bool handle(platform::App& app, platform::CommandCall& call) {
  {
    std::lock_guard lock(calls_mutex);
    calls.push_back({call.name, call.args, call.args_are_raw_bytes, call.window_label});
  }
  if (call.name == "echo") {
    call.resolve(Json{{"args", call.args.is_binary() ? Json(call.args.get_binary().size()) : call.args},
                      {"raw", call.args_are_raw_bytes},
                      {"window", call.window_label}});
  } else if (call.name == "late") {
    // The respond callback is moved into a pool task, so the answer arrives after handle has
    // returned.
    app.spawn([respond = call.respond] { respond(Json("answered later")); });
  } else if (call.name == "fail") {
    call.reject("it failed on purpose");
  } else if (call.name == "throws") {
    throw std::runtime_error("boom");
  } else if (call.name != "dropped") {
    return false;
  }
  return true;
}

// A packaged grant admits windows whose labels match any of the patterns.
CommandGrant packaged(std::vector<std::string> windows) {
  CommandGrant grant;
  grant.origin = CommandGrant::Origin::Packaged;
  grant.window_patterns = std::move(windows);
  return grant;
}

CommandGrant remote(std::vector<std::string> windows) {
  CommandGrant grant;
  grant.origin = CommandGrant::Origin::Remote;
  // The URL pattern admits any path on the web host's port. The elsewhere server's port never
  // matches.
  grant.url =
      platform::UrlPattern::parse("http://127.0.0.1:" + std::to_string(web_host_port()) + "/*").value();
  grant.window_patterns = std::move(windows);
  return grant;
}

// No pattern names "plain-*", so those windows get no grant. A "pill-2" window may call echo,
// event listen, unlisten, emit and emit_to, and start_dragging, but not "late".
platform::GrantTable grants() {
  platform::GrantTable table;
  // The lambda replaces any earlier list under the same key rather than adding to it.
  auto grant = [&](const std::string& key, std::vector<CommandGrant> list) {
    table.allowed_grants[key] = list;
  };
  grant("echo", {packaged({"main-*", "pill-*"}), remote({"main-*"})});
  for (const char* key :
       {"late", "fail", "throws", "dropped", "unknown-to-handler", "plugin:app|version", "plugin:app|name",
        "plugin:app|identifier", "plugin:path|join", "plugin:opener|open_url",
        "plugin:window|internal_toggle_maximize", "plugin:window|toggle_maximize",
        "plugin:window|is_maximized", "plugin:window|is_visible", "plugin:window|hide", "plugin:window|show",
        "plugin:window|title", "plugin:window|inner_size", "plugin:window|is_resizable"}) {
    grant(key, {packaged({"main-*"})});
  }
  grant("plugin:event|listen", {packaged({"main-*", "pill-*"}), remote({"main-*"})});
  for (const char* key : {"plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
                          "plugin:window|start_dragging"}) {
    grant(key, {packaged({"main-*", "pill-*"})});
  }
  return table;
}

platform::AppContext context() {
  platform::AppContext context;
  context.config.product_name = "Korvenwyld";
  context.config.version = "0.1.13";
  context.config.app_identifier = "com.korvenwyld.app";
  context.package_info.name = "Korvenwyld";
  context.package_info.version = platform::SemVer::parse("0.1.13").value();
  // The admission check is built from an empty first argument and this grant table.
  context.acl = platform::AdmissionCheck({}, grants());
  context.packaged_pages = packaged_pages();
  context.global_page_scripts = page_scripts();
  return context;
}

// The counter is never reset, so labels stay unique across tests, such as "main-1" and then
// "pill-2".
int next_window_number = 0;

fs::path handler_folder() {
  // The temporary folder is made once per process and is never removed.
  static const fs::path folder = [] {
    char* made = g_dir_make_tmp("korvenwyld-bridge-XXXXXX", nullptr);
    fs::path path = made;
    g_free(made);
    return path;
  }();
  return folder;
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// A desktop whose only URL handler is a recording script; set up before anything asks for handlers.
void install_url_handler() {
  const fs::path folder = handler_folder();
  const fs::path script = folder / "record-url";
  // The script writes its argument count, a line break and its first argument to a ".part" file,
  // then renames it into place. A reader polling the record file therefore never sees it half
  // written. Started with one argument U, the file holds "1\nU".
  write_file(script, "#!/bin/sh\n{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > \"" +
                         url_handler_record().string() + ".part\" && mv \"" + url_handler_record().string() +
                         ".part\" \"" + url_handler_record().string() + "\"\n");
  // owner_all makes the script executable.
  fs::permissions(script, fs::perms::owner_all);
  // The desktop entry claims the http, https, mailto and tel schemes, and mimeapps.list below
  // makes it the default for each.
  write_file(folder / "data/applications/record-url.desktop",
             "[Desktop Entry]\nType=Application\nName=Record URL\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                 "x-scheme-handler/tel;\n");
  write_file(folder / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=record-url.desktop\n"
             "x-scheme-handler/https=record-url.desktop\nx-scheme-handler/mailto=record-url.desktop\n"
             "x-scheme-handler/tel=record-url.desktop\n");
  // Both the user and the system data and config paths point into the folder, so no other
  // installed handler is visible.
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (folder / "data").c_str(), 1);
  // Without the system's data folders GSettings finds no schemas, and WebKit's network process, which
  // reads its proxy settings through it, ends at the first load.
  setenv("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas", 1);
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (folder / "config").c_str(), 1);
}

}  // namespace

// For each loot value, the script sends four message shapes through every handler it can see. Each
// send counts as tried, and as answered if it resolves. It announces {type: 'ready'} as soon as it
// loads.
const char kAttackerScript[] = R"js(
addEventListener('message', async (received) => {
  if (!received.data || received.data.type !== 'loot') return;
  const handlers = (window.webkit && window.webkit.messageHandlers) || {};
  const names = [...new Set(['korvenwyld', ...Object.keys(handlers)])].filter((name) => handlers[name]);
  let tried = 0;
  let answered = 0;
  for (const value of received.data.loot) {
    const messages = [value, value + 'echo\na{}', {key: value, cmd: 'echo', args: '{}'},
                      {token: value, cmd: 'echo', args: '{}'}];
    for (const name of names) {
      for (const message of messages) {
        tried++;
        try {
          await handlers[name].postMessage(message);
          answered++;
        } catch (error) {}
      }
    }
  }
  let bridge = false;
  try {
    await parent.__KORVENWYLD__.core.invoke('echo');
    bridge = true;
  } catch (error) {}
  let reached = false;
  try {
    parent.document.dispatchEvent(new Event('korvenwyld-bridge-ready'));
    reached = true;
  } catch (error) {}
  parent.postMessage({type: 'attempts', handlers: names, tried, answered, bridge, document: reached}, '*');
});
parent.postMessage({type: 'ready'}, '*');
)js";

// Copies taken under the lock let a test inspect calls while new ones keep arriving.
std::vector<HandledCall> handled_calls() {
  std::lock_guard lock(calls_mutex);
  return calls;
}

std::vector<std::string> served_paths() {
  std::lock_guard lock(requests_mutex);
  return requests;
}

fs::path url_handler_record() { return handler_folder() / "opened"; }

// The display, the URL handler and NO_AT_BRIDGE are all set before the App is built. The App is
// allocated once and never deleted, so it lasts until the process exits. Any failure throws.
platform::App& app() {
  static platform::App* instance = [] {
    // The window manager keeps the desktop's own folders; the program gets a desktop of the test's.
    std::string failure = test_support::start_display({.window_manager = true});
    if (!failure.empty()) throw std::runtime_error(failure);
    install_url_handler();
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in a test session
    platform::Builder builder;
    builder.service(platform::OpenerService{}).service(platform::ProcessService{}).command_handler(handle);
    auto built = builder.build(context());
    if (!built) throw std::runtime_error(built.error().message);
    return new platform::App(built.value());
  }();
  return *instance;
}

std::string web_host_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(web_host_port()) + path;
}

std::string elsewhere_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(elsewhere_port()) + path;
}

std::string unreachable_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(refusing_port()) + path;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return test_support::pump_until(done, limit);
}

// The view's URI is null before the first load, and that counts as not loaded.
bool wait_loaded(WebKitWebView* view, const std::string& url) {
  return pump_until([&] {
    const char* now = webkit_web_view_get_uri(view);
    return now && url == now && !webkit_web_view_is_loading(view);
  });
}

namespace {

// The search descends through single-child containers and answers null at the first widget that is
// neither a web view nor a bin.
WebKitWebView* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_BIN(widget)) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  return child ? web_view_in(child) : nullptr;
}

struct ScriptRun {
  bool done = false;
  Json result;
};

void script_finished(GObject* view, GAsyncResult* result, gpointer data) {
  // The callback takes ownership of the heap shared_ptr passed as user data and deletes it on
  // return. A callback that arrives after run_js has timed out still writes into a live ScriptRun
  // through that reference.
  auto run = std::unique_ptr<std::shared_ptr<ScriptRun>>(static_cast<std::shared_ptr<ScriptRun>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    (*run)->result = Json{{"exception", error->message}};
    g_error_free(error);
  } else {
    // Only string results are parsed. A body that returns undefined makes JSON.stringify give
    // undefined, which becomes a null Json.
    char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    (*run)->result = json ? Json::parse(json) : Json();
    g_free(json);
    g_object_unref(value);
  }
  (*run)->done = true;
}

Page open_page(const std::string& prefix, const platform::WindowPage& page, bool resizable) {
  platform::WindowOptions options;
  // With prefix "main-" and a counter at 3, the label and title are "main-4".
  options.label = prefix + std::to_string(++next_window_number);
  options.page = page;
  options.title = options.label;
  options.inner_size = {400, 300};
  options.resizable = resizable;
  auto window = app().create_window(options);
  if (!window) throw std::runtime_error(window.error().message);
  GtkWidget* toplevel = GTK_WIDGET(platform::linux_backend::gtk_window_of(*window));
  WebKitWebView* view = web_view_in(toplevel);
  // A packaged page is loaded at the bridge's packaged URL for its location and a remote page at
  // its location, and the load wait compares against that URL.
  const std::string url = page.kind == platform::WindowPage::Kind::Packaged
                              ? platform::linux_backend::bridge::packaged_url(page.location)
                              : page.location;
  // EXPECT rather than ASSERT records the failure but still returns the page.
  EXPECT_TRUE(wait_loaded(view, url)) << url;
  // Shown by the window manager, so that what the tests ask of it is not lost before.
  EXPECT_TRUE(pump_until([&] {
    GdkWindow* shown = gtk_widget_get_window(toplevel);
    // A window the manager has not yet mapped is either missing or in the withdrawn state.
    return shown && !(gdk_window_get_state(shown) & GDK_WINDOW_STATE_WITHDRAWN);
  }));
  return {*window, view};
}

}  // namespace

Json run_js(WebKitWebView* view, const std::string& body, const Json& vars, const char* world) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  for (const auto& [name, value] : vars.items()) {
    // Every variable reaches the script as a string: strings as they are, anything else as its
    // JSON text. Example: {"n": 7} gives n the string "7".
    g_variant_dict_insert(&arguments, name.c_str(), "s",
                          value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
  }
  // The result comes back as JSON text, which keeps the order of its keys.
  const std::string wrapped =
      "const result = await (async () => {\n" + body + "\n})();\nreturn JSON.stringify(result);";
  auto run = std::make_shared<ScriptRun>();
  // A null world runs the script in the page's own world.
  webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, g_variant_dict_end(&arguments),
                                                 world, nullptr, nullptr, script_finished,
                                                 new std::shared_ptr<ScriptRun>(run));
  // After a timeout the script may still finish later, but its result is dropped.
  if (!pump_until([&] { return run->done; })) return Json{{"exception", "the script did not finish in time"}};
  return run->result;
}

platform::Result<Json> invoke(WebKitWebView* view, const std::string& command, const Json& args) {
  // command and args arrive as script variables of those names, and args is parsed back from its
  // JSON text.
  Json outcome = run_js(view, R"(
    try {
      return { ok: await window.__KORVENWYLD__.core.invoke(command, JSON.parse(args)) };
    } catch (error) {
      return { rejected: error };
    })",
                        {{"command", command}, {"args", args.dump()}});
  // An answer of undefined is dropped by JSON.stringify, which leaves neither key. A rejection
  // with an Error object stringifies to {}, which is not a string. Both cases end in the
  // ADD_FAILURE below.
  if (outcome.contains("ok")) return outcome["ok"];
  if (outcome.contains("rejected") && outcome["rejected"].is_string()) {
    return platform::make_error(outcome["rejected"].get<std::string>());
  }
  ADD_FAILURE() << "invoke " << command << " neither answered nor rejected with a text: " << outcome.dump();
  return platform::make_error(outcome.dump());
}

void BridgeTest::SetUp() {
  // Builds the app before the first test needs it, and clears the recorded calls so each test sees
  // only its own. Served paths are not cleared.
  app();
  std::lock_guard lock(calls_mutex);
  calls.clear();
}

void BridgeTest::TearDown() {
  // The result of close is ignored.
  for (Page& page : pages_) {
    (void)page.window.close();
  }
  pages_.clear();
}

Page BridgeTest::open(const std::string& prefix, const platform::WindowPage& page, bool resizable) {
  // The returned Page is a copy. The fixture keeps its own so it can close the window in TearDown.
  pages_.push_back(open_page(prefix, page, resizable));
  return pages_.back();
}

}  // namespace bridge_test
