#include "stuck_pages.h"

#include "bridge.h"

namespace platform::linux_backend::stuck_pages {
namespace {

// The address of a reload asked for and not yet begun by the web process.
constexpr char kPendingKey[] = "korvenwyld-stuck-page-reload";
// Set on the view whose reload ends the process, while it does so.
constexpr char kEndingKey[] = "korvenwyld-stuck-page-ending";
// Set on a view whose web process has ended, until the view loads again.
constexpr char kLostKey[] = "korvenwyld-page-lost";
// When a page of the program's own last loaded again after its process ended.
constexpr char kRevivedKey[] = "korvenwyld-page-revived";
constexpr gint64 kReviveSpacingSeconds = 60;

void delete_address(gpointer address) { delete static_cast<std::string*>(address); }

// Each window of the program holds its web view as its one child.
void reload_lost_pages() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (!child || !WEBKIT_IS_WEB_VIEW(child) || !g_object_get_data(G_OBJECT(child), kLostKey)) continue;
    g_object_set_data(G_OBJECT(child), kLostKey, nullptr);
    webkit_web_view_reload(WEBKIT_WEB_VIEW(child));
  }
  g_list_free(toplevels);
}

void load(WebKitWebView* view, const std::string& address) {
  g_object_set_data(G_OBJECT(view), kLostKey, nullptr);
  webkit_web_view_load_uri(view, address.c_str());
  reload_lost_pages();
}

void end_process_and_load(WebKitWebView* view, const std::string& address) {
  g_object_set_data(G_OBJECT(view), kPendingKey, nullptr);
  g_object_set_data(G_OBJECT(view), kEndingKey, GINT_TO_POINTER(TRUE));
  webkit_web_view_terminate_web_process(view);
  g_object_set_data(G_OBJECT(view), kEndingKey, nullptr);
  load(view, address);
}

// WebKit finds a process unresponsive a few seconds after it has sent it something, the load
// included.
void on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_is_web_process_responsive(view)) return;
  auto* pending = static_cast<std::string*>(g_object_get_data(G_OBJECT(view), kPendingKey));
  if (pending) end_process_and_load(view, std::string(*pending));
}

// The web process has begun a load: it answers.
void on_answer(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kPendingKey, nullptr);
  g_object_set_data(G_OBJECT(view), kLostKey, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent, gpointer) { on_answer(view); }

// The program's own pages load again at once, since the pill stays on screen while the main window,
// whose page the watchdog reloads, is closed; at most once a minute each, so that a process that ends
// as such a page loads is not started again and again. Answers whether the page loads again.
bool revive_packaged_page(WebKitWebView* view) {
  const PageOrigin origin = bridge::page_origin(view);
  if (!origin.packaged || origin.url.empty()) return false;
  // Seconds of the monotonic clock, one more so that the first revival is not taken for none.
  const gint64 now = g_get_monotonic_time() / G_USEC_PER_SEC + 1;
  const gint64 last = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), kRevivedKey));
  if (last && now - last < kReviveSpacingSeconds) return false;
  g_object_set_data(G_OBJECT(view), kRevivedKey, GSIZE_TO_POINTER(now));
  webkit_web_view_load_uri(view, std::string(origin.url).c_str());
  return true;
}

// Other lost pages wait for a reload asked of one of them: a page that crashes its process as it loads
// would otherwise be loaded again and again.
void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  if (g_object_get_data(G_OBJECT(view), kEndingKey) || revive_packaged_page(view)) return;
  g_object_set_data(G_OBJECT(view), kLostKey, GINT_TO_POINTER(TRUE));
}

}  // namespace

void watch(WebKitWebView* view) {
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), nullptr);
}

void reload(WebKitWebView* view, const std::string& address) {
  if (!webkit_web_view_get_is_web_process_responsive(view)) {
    end_process_and_load(view, address);
    return;
  }
  g_object_set_data_full(G_OBJECT(view), kPendingKey, new std::string(address), delete_address);
  load(view, address);
}

}  // namespace platform::linux_backend::stuck_pages
