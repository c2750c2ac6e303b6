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
// Set on a lost view whose revival waits for the end of that minute.
constexpr char kRevivalDueKey[] = "korvenwyld-page-revival-due";
// The address the view last showed or was asked to load. WebKit forgets it when the process ends, and
// a load asked of a process that never answered left no page behind to load again.
constexpr char kAddressKey[] = "korvenwyld-page-address";
// Set on the view of a helper window (the pill, quick capture).
constexpr char kHelperKey[] = "korvenwyld-helper-window-page";

void delete_address(gpointer address) { delete static_cast<std::string*>(address); }

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && *uri) g_object_set_data_full(G_OBJECT(view), kAddressKey, g_strdup(uri), g_free);
}

std::string last_address(WebKitWebView* view) {
  const auto* address = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kAddressKey));
  return address ? address : "";
}

// Each window of the program holds its web view as its one child.
void reload_lost_pages() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (!child || !WEBKIT_IS_WEB_VIEW(child) || !g_object_get_data(G_OBJECT(child), kLostKey)) continue;
    g_object_set_data(G_OBJECT(child), kLostKey, nullptr);
    const std::string address = last_address(WEBKIT_WEB_VIEW(child));
    if (!address.empty()) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(child), address.c_str());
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

// Seconds until the page may load again by itself: the rest of the minute since it last did, so that
// a process that ends as the page loads is not started again and again.
gint64 seconds_until_revival(WebKitWebView* view) {
  // Seconds of the monotonic clock, one more so that the first revival is not taken for none.
  const gint64 now = g_get_monotonic_time() / G_USEC_PER_SEC + 1;
  const gint64 last = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), kRevivedKey));
  return last && now - last < kReviveSpacingSeconds ? last + kReviveSpacingSeconds - now : 0;
}

void revive(WebKitWebView* view, const std::string& address) {
  g_object_set_data(G_OBJECT(view), kRevivedKey,
                    GSIZE_TO_POINTER(g_get_monotonic_time() / G_USEC_PER_SEC + 1));
  webkit_web_view_load_uri(view, address.c_str());
}

gboolean revive_if_still_lost(gpointer data) {
  auto* weak = static_cast<GWeakRef*>(data);
  g_autoptr(GObject) object = static_cast<GObject*>(g_weak_ref_get(weak));
  if (!object) return G_SOURCE_REMOVE;
  auto* view = WEBKIT_WEB_VIEW(object);
  g_object_set_data(object, kRevivalDueKey, nullptr);
  if (g_object_get_data(object, kLostKey)) revive(view, last_address(view));
  return G_SOURCE_REMOVE;
}

void free_weak_ref(gpointer data) {
  auto* weak = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(weak);
  delete weak;
}

// The program's own pages, and whatever page a helper window shows, load again by themselves: the
// watchdog reloads only the main window's web application, and only while that window is on screen,
// while the pill stays on screen with the main window closed, and a capture window left on a dead
// page would take no input and could not be closed from the page. At most once a minute each: a page
// whose process ended sooner after its last revival loads again when the minute is up, unless
// something loaded it meanwhile. Answers whether the page loads again now.
bool revive_page(WebKitWebView* view) {
  const bool helper = g_object_get_data(G_OBJECT(view), kHelperKey);
  const std::string address = last_address(view);
  if (!(bridge::page_origin(view).packaged || helper) || address.empty()) return false;
  const gint64 wait = seconds_until_revival(view);
  if (wait == 0) {
    revive(view, address);
    return true;
  }
  if (!g_object_get_data(G_OBJECT(view), kRevivalDueKey)) {
    g_object_set_data(G_OBJECT(view), kRevivalDueKey, GINT_TO_POINTER(TRUE));
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, view);
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait), revive_if_still_lost, weak,
                               free_weak_ref);
  }
  return false;
}

// A load asked of the process before it ended, and not begun by it, is carried out in a fresh one. Other
// lost pages wait for a reload asked of one of them, or for their revival.
void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  if (g_object_get_data(G_OBJECT(view), kEndingKey)) return;
  if (auto* pending = static_cast<std::string*>(g_object_get_data(G_OBJECT(view), kPendingKey))) {
    const std::string address(*pending);
    g_object_set_data(G_OBJECT(view), kPendingKey, nullptr);
    load(view, address);
    return;
  }
  if (revive_page(view)) return;
  g_object_set_data(G_OBJECT(view), kLostKey, GINT_TO_POINTER(TRUE));
}

// WebKit shows the dialogs a page waits on (alert, confirm, prompt, a sign-in request) inside the
// view, as its shown children (its other children stay hidden). Such a page sends nothing until the
// user answers, yet it is not stuck.
bool awaits_the_user(WebKitWebView* view) {
  bool shown = false;
  gtk_container_forall(
      GTK_CONTAINER(view),
      [](GtkWidget* child, gpointer data) {
        *static_cast<bool*>(data) |= bool(gtk_widget_get_visible(child));
      },
      &shown);
  return shown;
}

}  // namespace

void watch(WebKitWebView* view, bool helper_window) {
  g_object_set_data(G_OBJECT(view), kHelperKey, GINT_TO_POINTER(helper_window));
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), nullptr);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), nullptr);
}

void reload(WebKitWebView* view, const std::string& address) {
  // Reloading would throw away the question and whatever the user had typed in the page. A helper
  // window's page is loaded anew on purpose: the capture window's, for the next capture.
  if (!g_object_get_data(G_OBJECT(view), kHelperKey) && awaits_the_user(view)) return;
  if (!webkit_web_view_get_is_web_process_responsive(view)) {
    end_process_and_load(view, address);
    return;
  }
  g_object_set_data_full(G_OBJECT(view), kPendingKey, new std::string(address), delete_address);
  load(view, address);
}

}  // namespace platform::linux_backend::stuck_pages
