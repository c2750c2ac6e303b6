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

}  // namespace platform::linux_backend::web_views
