// The built-in grants, call by call: every granted key and a sample of refused ones, from every
// kind of window and page, against the expected table written out in expected_grants.h.
#include <gtest/gtest.h>

#include "context/expected_grants.h"
#include "context/inner.h"

namespace {

using expected::Origin;

// A Page is a test address paired with the origin kind the expected table files it under.
struct Page {
  bool packaged;
  std::string url;
  Origin kind;
  platform::PageOrigin origin() const { return {packaged, url}; }
};

// The configured origin, "scheme://host[:port]", in its parts.
struct OriginParts {
  std::string scheme, host, port_suffix;  // port_suffix: ":47813" or ""
};

OriginParts split(const std::string& origin) {
  size_t host_start = origin.find("://") + 3;
  size_t colon = origin.find(':', host_start);
  if (colon == std::string::npos) return {origin.substr(0, host_start - 3), origin.substr(host_start), ""};
  return {origin.substr(0, host_start - 3), origin.substr(host_start, colon - host_start),
          origin.substr(colon)};
}

// Builds two packaged pages, the web origin with various paths, queries and fragments, and
// addresses that differ from it only in scheme, port, host, userinfo or placement, all filed as
// Elsewhere.
std::vector<Page> pages(const std::string& web_origin) {
  OriginParts o = split(web_origin);
  std::string other_scheme = o.scheme == "https" ? "http" : "https";
  // Without an explicit port, the scheme's default (443 or 80) is used, and the other port is one
  // more, so plain https gives ":444".
  int port = o.port_suffix.empty() ? (o.scheme == "https" ? 443 : 80) : std::stoi(o.port_suffix.substr(1));
  std::string other_port = ":" + std::to_string(port + 1);
  std::vector<Page> out = {
      {true, "korvenwyld://localhost/index.html", Origin::Packaged},
      {true, "korvenwyld://localhost/pill.html", Origin::Packaged},
  };
  for (const std::string& url :
       std::vector<std::string>{web_origin, web_origin + "/", web_origin + "/desktop-auth",
                                web_origin + "/capture?source=desktop&initialText=a%20b&truncated=false",
                                web_origin + "/a/b/c#section", web_origin + "?q=1", web_origin + "#top",
                                web_origin + "/path?query=x#fragment"}) {
    out.push_back({false, url, Origin::WebHost});
  }
  // The last entry has a packaged address but is not flagged packaged, so it counts as Elsewhere.
  for (const std::string& url : std::vector<std::string>{
           other_scheme + "://" + o.host + o.port_suffix + "/",  // other scheme
           o.scheme + "://" + o.host + other_port + "/",         // other port
           o.scheme + "://" + o.host + other_port + "/" + o.host + o.port_suffix,
           o.scheme + "://evil.example" + o.port_suffix + "/",                 // other host
           o.scheme + "://" + o.host + ".evil.example" + o.port_suffix + "/",  // look-alike: suffix
           o.scheme + "://evil" + o.host + o.port_suffix + "/",                // look-alike: prefix
           o.scheme + "://www." + o.host + o.port_suffix + "/",
           o.scheme + "://" + o.host + o.port_suffix + "@evil.example/",  // userinfo: the host is evil
           o.scheme + "://user@" + o.host + o.port_suffix + "/",          // userinfo on the web host
           o.scheme + "://user:pass@" + o.host + o.port_suffix + "/",
           o.scheme + "://evil.example/" + o.host + o.port_suffix + "/",  // the web host as a path
           o.scheme + "://evil.example/?u=" + web_origin, "file:///" + o.host + "/index.html", "about:blank",
           "",
           "korvenwyld://localhost/index.html",  // a packaged address that the shell did not class packaged
       }) {
    out.push_back({false, url, Origin::Elsewhere});
  }
  return out;
}

// Every key runs against nine window labels, including near misses such as "Main", "main ", "" and
// "*", and against every page. Each verdict must equal expected::admitted, and each refusal must
// carry the ACL message.
TEST(AdmissionMatrix, EveryCallIsAdmittedExactlyWhenTheGrantsSaySo) {
  auto context = korvenwyld::inner(korvenwyld::packaged_pages());
  ASSERT_TRUE(context.ok()) << context.error().message;
  const platform::AdmissionCheck& acl = context->acl;

  std::set<std::string> keys = expected::granted_keys();
  // The count pins the size of the built-in grant table, so adding or removing a grant also means
  // updating expected_grants.h.
  ASSERT_EQ(keys.size(), 115u);
  for (const std::string& refused : std::vector<std::string>{"capture-selection",
                                                             "Set-Presence",
                                                             "SET-PRESENCE",
                                                             "set_presence",
                                                             "setPresence",
                                                             "set-presence ",
                                                             " set-presence",
                                                             "get_presence",
                                                             "Pill-done",
                                                             "plugin:event|Listen",
                                                             "plugin:Event|listen",
                                                             "plugin:event|unlisten ",
                                                             "plugin:event|listen|x",
                                                             "event|listen",
                                                             "plugin:core:event|listen",
                                                             "plugin:window|set_size",
                                                             "plugin:window|internal_toggle_maximize_",
                                                             "plugin:window|create",
                                                             "plugin:webview|set_webview_zoom",
                                                             "plugin:webview|print",
                                                             "plugin:app|exit",
                                                             "plugin:app|app_hide",
                                                             "plugin:dialog|message",
                                                             "plugin:dialog|ask",
                                                             "plugin:dialog|confirm",
                                                             "plugin:notification|notify",
                                                             "plugin:autostart|enable",
                                                             "plugin:window-state|save_window_state",
                                                             "plugin:opener|open_path",
                                                             "plugin:opener|reveal_item_in_dir",
                                                             "plugin:updater|download",
                                                             "plugin:updater|install",
                                                             "plugin:global-shortcut|register_all",
                                                             "plugin:process|Exit",
                                                             "allow-set-presence",
                                                             "",
                                                             "plugin:",
                                                             "plugin:|",
                                                             std::string("set-presence\0", 13)}) {
    // A near-miss key must not already be granted. It is then added so the loop below confirms it
    // is refused everywhere, including the 13-character key with a trailing NUL.
    ASSERT_FALSE(keys.contains(refused)) << refused;
    keys.insert(refused);
  }

  const std::vector<Page> all_pages = pages(context->config.web_origin);
  for (const std::string& key : keys) {
    for (std::string window :
         {"main", "capture", "now-pill", "settings", "Main", "main ", "", "*", "now_pill"}) {
      for (const Page& page : all_pages) {
        bool want = expected::admitted(key, window, page.kind);
        // Window and web-view labels are given the same value here; the next test separates them.
        platform::Status got = acl.admit(key, window, window, page.origin());
        ASSERT_EQ(got.ok(), want) << "key \"" << key << "\", window \"" << window << "\", page \"" << page.url
                                  << "\" (" << (page.packaged ? "packaged" : "remote") << ")";
        if (!want) {
          EXPECT_EQ(got.error().message, "Command " + key + " not allowed by ACL");
        }
      }
    }
  }
}

// Only the window label decides: process exit passes from window "main" inside any web view, but
// fails from "settings" even inside a web view labelled "main".
TEST(AdmissionMatrix, GrantsFollowTheWindowNotTheWebView) {
  auto context = korvenwyld::inner(korvenwyld::packaged_pages());
  ASSERT_TRUE(context.ok());
  platform::PageOrigin packaged{true, "korvenwyld://localhost/index.html"};
  EXPECT_TRUE(context->acl.admit("plugin:process|exit", "main", "some-view", packaged).ok());
  EXPECT_FALSE(context->acl.admit("plugin:process|exit", "settings", "main", packaged).ok());
}

}  // namespace
