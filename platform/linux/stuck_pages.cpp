#include "stuck_pages.h"

namespace platform::linux_backend::stuck_pages {
namespace {

// The address of a reload asked for and not yet begun by the web process.
constexpr char kPendingKey[] = "korvenwyld-stuck-page-reload";
// Set on the view whose reload ends the process, while it does so.
constexpr char kEndingKey[] = "korvenwyld-stuck-page-ending";

void delete_address(gpointer address) { delete static_cast<std::string*>(address); }

void end_process_and_load(WebKitWebView* view, const std::string& address) {
  g_object_set_data(G_OBJECT(view), kPendingKey, nullptr);
  g_object_set_data(G_OBJECT(view), kEndingKey, GINT_TO_POINTER(TRUE));
  webkit_web_view_terminate_web_process(view);
  g_object_set_data(G_OBJECT(view), kEndingKey, nullptr);
  webkit_web_view_load_uri(view, address.c_str());
}

// WebKit finds a process unresponsive a few seconds after it has sent it something, the load
// included.
void on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_is_web_process_responsive(view)) return;
  auto* pending = static_cast<std::string*>(g_object_get_data(G_OBJECT(view), kPendingKey));
  if (pending) end_process_and_load(view, std::string(*pending));
}

// The web process asks whether to follow the load, or has begun it: it answers.
void on_answer(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), kPendingKey, nullptr); }

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer) {
  on_answer(view);
  return FALSE;  // WebKit's own decision stands
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent, gpointer) { on_answer(view); }

gboolean reload_page(gpointer view) {
  webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
  return G_SOURCE_REMOVE;
}

// Only a process that a reload ended: one that crashed may crash again on the same page.
void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API || g_object_get_data(G_OBJECT(view), kEndingKey)) return;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, reload_page, g_object_ref(view), g_object_unref);
}

}  // namespace

void watch(WebKitWebView* view) {
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), nullptr);
}

void reload(WebKitWebView* view, const std::string& address) {
  if (!webkit_web_view_get_is_web_process_responsive(view)) {
    end_process_and_load(view, address);
    return;
  }
  g_object_set_data_full(G_OBJECT(view), kPendingKey, new std::string(address), delete_address);
  webkit_web_view_load_uri(view, address.c_str());
}

}  // namespace platform::linux_backend::stuck_pages
