#include "bridge.h"

#include <sodium.h>

#include <cstring>
#include <exception>
#include <utility>

#include "bridge_call.h"
#include "bridge_events.h"
#include "bridge_internal.h"
#include "bridge_reply.h"
#include "main_thread.h"
#include "platform_commands.h"
#include "web_views.h"

namespace platform::linux_backend::bridge {
namespace {

constexpr char kViewStateKey[] = "korvenwyld-bridge-view";

std::string make_call_key() {
  if (sodium_init() < 0) return {};
  unsigned char secret[32];
  randombytes_buf(secret, sizeof secret);
  char hex[2 * sizeof secret + 1];
  sodium_bin2hex(hex, sizeof hex, secret, sizeof secret);
  return hex;
}

std::vector<WebKitUserScript*> make_scripts(const AppContext& context, const std::string& call_key) {
  std::vector<WebKitUserScript*> scripts;
  for (size_t i = 0; i < context.global_page_scripts.size(); ++i) {
    std::string source(context.global_page_scripts[i]);
    if (i == 0) {
      const size_t at = source.find(kCallKeyPlaceholder);
      if (at != std::string::npos) source.replace(at, std::strlen(kCallKeyPlaceholder), call_key);
    }
    scripts.push_back(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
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

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  ViewState* state = view_state(view);
  std::shared_ptr<AppImpl> impl = state ? state->app.lock() : nullptr;
  BridgeState* bridge = impl ? App(impl).state<BridgeState>() : nullptr;
  if (!bridge) {
    webkit_script_message_reply_return_error_message(reply, "the window is closing");
    return TRUE;
  }
  App app(impl);

  Result<std::string> command = read_command(message, bridge->call_key);
  if (!command) {
    webkit_script_message_reply_return_error_message(reply, command.error().message.c_str());
    return TRUE;
  }
  // Window and origin come from the web view itself, never from the message.
  const PageOrigin origin{is_packaged_url(state->committed_uri), state->committed_uri};
  Status admitted = app.context().acl.admit(*command, state->window_label, state->window_label, origin);
  if (!admitted) {
    webkit_script_message_reply_return_error_message(reply, admitted.error().message.c_str());
    return TRUE;
  }
  Result<CallArgs> args = read_args(message, *command);
  if (!args) {
    webkit_script_message_reply_return_error_message(reply, args.error().message.c_str());
    return TRUE;
  }

  CommandCall call{*command, std::move(args->json), args->raw_bytes, state->window_label,
                   make_responder(reply, jsc_value_get_context(message), *command)};
  if (is_platform_command(call.name)) {
    call.respond(run_platform_command({app, view, call}));
  } else {
    run_app_command(app, *bridge, call);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  ViewState* state = view_state(view);
  if (!state || (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED)) return;
  // A page's listeners go with it.
  state->listeners.clear();
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    state->committed_uri = uri ? uri : "";
  }
}

void on_destroy(WebKitWebView* view, gpointer) {
  ViewState* state = view_state(view);
  if (!state) return;
  state->listeners.clear();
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
  if (bridge.call_key.empty()) {
    bridge.call_key = make_call_key();
    bridge.scripts = make_scripts(app.context(), bridge.call_key);
  }
  register_scheme_once();
}

WebKitWebView* create_web_view(App& app, const std::string& window_label) {
  BridgeState& bridge = app.manage<BridgeState>();
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (WebKitUserScript* script : bridge.scripts) webkit_user_content_manager_add_script(manager, script);
  WebKitWebView* view = web_views::create(app, manager);

  g_object_set_data_full(G_OBJECT(view), kViewStateKey, new ViewState{app.impl(), window_label, {}, {}},
                         delete_view_state);
  std::string signal = std::string("script-message-with-reply-received::") + kChannel;
  g_signal_connect_object(manager, signal.c_str(), G_CALLBACK(on_message), view, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannel, nullptr);
  g_object_unref(manager);

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_destroy), nullptr);
  bridge.views.push_back(view);
  return view;
}

std::string packaged_url(std::string_view page_path) {
  while (page_path.starts_with('/')) page_path.remove_prefix(1);
  return std::string(kScheme) + "://localhost/" + std::string(page_path);
}

bool is_packaged_url(std::string_view url) { return packaged_path(url).has_value(); }

Status emit(App& app, std::string_view event, const Json& payload) {
  post_to_main([app, event = std::string(event), payload]() mutable { deliver_event(app, event, payload); });
  return {};
}

}  // namespace platform::linux_backend::bridge
