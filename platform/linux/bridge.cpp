#include "bridge.h"

#include <exception>
#include <utility>

#include "bridge_call.h"
#include "bridge_events.h"
#include "bridge_internal.h"
#include "bridge_reply.h"
#include "bridge_world.h"
#include "main_thread.h"
#include "platform_commands.h"
#include "web_views.h"

namespace platform::linux_backend::bridge {
namespace {

constexpr char kViewStateKey[] = "korvenwyld-bridge-view";

std::vector<WebKitUserScript*> make_scripts(const AppContext& context) {
  constexpr auto kFrames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto kTime = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  std::vector<WebKitUserScript*> scripts{
      webkit_user_script_new_for_world(world_script().c_str(), kFrames, kTime, kWorld, nullptr, nullptr)};
  for (std::string_view page_script : context.global_page_scripts) {
    scripts.push_back(
        webkit_user_script_new(std::string(page_script).c_str(), kFrames, kTime, nullptr, nullptr));
  }
  return scripts;
}

void register_scheme_once() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_packaged_request, nullptr, nullptr);
  // A secure context for packaged pages; no local-file or CORS rights.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kScheme);
}

void run_app_command(App& app, BridgeState& bridge, CommandCall& call) {
  bool handled = false;
  try {
    handled = bridge.handler && bridge.handler(app, call);
  } catch (const std::exception& failure) {
    call.reject("command " + call.name + " failed: " + failure.what());
    return;
  }
  // Only the first answer counts, so this cannot override one that the handler gave after all.
  if (!handled) call.reject("command " + call.name + " not found");
}

void refuse(WebKitScriptMessageReply* reply, const Error& error) {
  webkit_script_message_reply_return_error_message(reply, error.message.c_str());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  ViewState* state = view_state(view);
  std::shared_ptr<AppImpl> impl = state ? state->app.lock() : nullptr;
  BridgeState* bridge = impl ? App(impl).state<BridgeState>() : nullptr;
  if (!bridge) {
    refuse(reply, make_error("the window is closing"));
    return TRUE;
  }
  App app(impl);

  Result<PostedCall> posted = read_call(message, state->token);
  if (!posted) {
    refuse(reply, posted.error());
    return TRUE;
  }
  // Window and origin come from the web view itself, never from the message.
  Status admitted =
      app.context().acl.admit(posted->command(), state->window_label, state->window_label, state->origin());
  if (!admitted) {
    refuse(reply, admitted.error());
    return TRUE;
  }
  Result<CallArgs> args = read_args(*posted);
  if (!args) {
    refuse(reply, args.error());
    return TRUE;
  }

  CommandCall call{std::string(posted->command()), std::move(args->json), args->raw_bytes,
                   state->window_label, nullptr};
  call.respond = make_responder(reply, jsc_value_get_context(message), call.name);
  if (is_platform_command(call.name)) {
    call.respond(run_platform_command({app, view, call}));
  } else {
    run_app_command(app, *bridge, call);
  }
  return TRUE;
}

// A page's listeners and its token go when the next page commits, and only then: a navigation that
// never commits (a download, an answer without content, one that is cancelled) leaves the page in
// place, still listening.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  ViewState* state = view_state(view);
  std::shared_ptr<AppImpl> impl = state ? state->app.lock() : nullptr;
  if (!impl || event != WEBKIT_LOAD_COMMITTED) return;
  state->listeners.clear();
  const char* uri = webkit_web_view_get_uri(view);
  state->url = uri ? uri : "";
  state->packaged = is_packaged_url(App(impl).context().packaged_pages, state->url);
  state->token = make_document_token();
  admit_document(view, state->token);
}

// A packaged page that fails to open another address stays in place rather than give way to WebKit's
// error page: the connection page then shows its own offline view, with a way to try again, where
// the error page left the user before a bare "Could not connect" until the program started again.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar*, GError*, gpointer) {
  ViewState* state = view_state(view);
  return event == WEBKIT_LOAD_STARTED && state && state->packaged;
}

void on_destroy(WebKitWebView* view, gpointer) {
  ViewState* state = view_state(view);
  if (!state) return;
  state->listeners.clear();
  state->token.clear();
  std::shared_ptr<AppImpl> impl = state->app.lock();
  BridgeState* bridge = impl ? App(impl).state<BridgeState>() : nullptr;
  if (bridge) std::erase(bridge->views, view);
}

void delete_view_state(gpointer data) { delete static_cast<ViewState*>(data); }

}  // namespace

BridgeState::~BridgeState() {
  for (WebKitUserScript* script : scripts) webkit_user_script_unref(script);
}

ViewState* view_state(WebKitWebView* view) {
  return static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kViewStateKey));
}

void install(App& app, CommandHandler handler) {
  BridgeState& bridge = app.manage<BridgeState>();
  bridge.handler = std::move(handler);
  if (bridge.scripts.empty()) bridge.scripts = make_scripts(app.context());
  register_scheme_once();
}

// How a page reaches the program, and why no other page can borrow that: the program's message
// handler exists only in a script world of the bridge's own (kWorld), whose one script runs in the
// top frame and nowhere else. No script of a page runs in that world, so nothing a page does to its
// own globals (setters on Object.prototype, a replaced JSON or postMessage, proxies as arguments)
// reaches the handler or what that script holds, and no frame, sandboxed or of another origin, has
// the handler at all. The page script talks to the world's script over a channel object that only
// the top document's own scripts can reach, and that script sends each call with a token that the
// program makes for each committed document: a call that a page sent just before it was replaced
// arrives with the old token and is refused, whichever web process it came from.
WebKitWebView* create_web_view(App& app, const std::string& window_label) {
  BridgeState& bridge = app.manage<BridgeState>();
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (WebKitUserScript* script : bridge.scripts) webkit_user_content_manager_add_script(manager, script);
  WebKitWebView* view = web_views::create(app, manager);

  auto* state = new ViewState;
  state->app = app.impl();
  state->window_label = window_label;
  g_object_set_data_full(G_OBJECT(view), kViewStateKey, state, delete_view_state);
  std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect_object(manager, signal.c_str(), G_CALLBACK(on_message), view, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, kWorld);
  g_object_unref(manager);

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), nullptr);
  bridge.views.push_back(view);
  return view;
}

std::string packaged_url(std::string_view page_path) {
  while (page_path.starts_with('/')) page_path.remove_prefix(1);
  return std::string(kScheme) + "://localhost/" + std::string(page_path);
}

bool is_packaged_url(const PackagedPages& pages, std::string_view url) {
  std::optional<std::string> path = packaged_path(url);
  return path && pages.find(*path);
}

PageOrigin page_origin(WebKitWebView* view) {
  ViewState* state = view_state(view);
  return state ? state->origin() : PageOrigin{};
}

Status emit(App& app, std::string_view event, const Json& payload) {
  post_to_main([app, event = std::string(event), payload]() mutable { deliver_event(app, event, payload); });
  return {};
}

}  // namespace platform::linux_backend::bridge
