// WebKit's cache model and memory-pressure settings stay at their defaults: measured at start they
// change nothing, and the web application keeps its HTTP cache across loads.
#include "web_views.h"

#include <optional>

#include "bridge.h"

namespace platform::linux_backend::web_views {
namespace {

// What the views of one application share. Main thread only.
struct ViewGroup {
  ViewGroup() = default;
  ViewGroup(const ViewGroup&) = delete;
  ViewGroup& operator=(const ViewGroup&) = delete;
  ~ViewGroup() {
    if (first) g_object_remove_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
    if (settings) g_object_unref(settings);
  }

  WebKitSettings* settings = nullptr;
  std::optional<UrlPattern> web_host;
  WebKitWebView* first = nullptr;  // cleared by GObject when the view goes
};

WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // The pages are documents and forms that WebKit draws as well without the GPU. Accelerated
  // compositing gives every web process a GL context and compositor threads: with it the main window
  // alone took about a third more memory and started later, and without a GPU it draws on the CPU
  // anyway.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

// Each web process costs tens of megabytes; views of the program's own pages and the web host trust
// each other already (the main window shows both), so they share one.
bool shares_its_process(const ViewGroup& group, const PackagedPages& pages) {
  const char* uri = group.first ? webkit_web_view_get_uri(group.first) : nullptr;
  if (!uri) return false;
  return bridge::is_packaged_url(pages, uri) || (group.web_host && group.web_host->matches(uri));
}

gboolean refuse_local_files(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  g_autofree char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
  if (!scheme || g_ascii_strcasecmp(scheme, "file") != 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

WebKitWebView* create(App& app, WebKitUserContentManager* user_content) {
  ViewGroup& group = app.manage<ViewGroup>();
  if (!group.settings) {
    group.settings = make_settings();
    if (auto pattern = UrlPattern::parse(app.context().config.web_origin + "/*")) group.web_host = *pattern;
  }
  WebKitWebView* related = shares_its_process(group, app.context().packaged_pages) ? group.first : nullptr;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", user_content,
                                            "settings", group.settings, "related-view", related, nullptr));
  if (!group.first) {
    group.first = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&group.first));
  }
  return view;
}

void keep_off_local_files(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_local_files), nullptr);
}

}  // namespace platform::linux_backend::web_views
