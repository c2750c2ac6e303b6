// The admission algorithm over small hand-made tables: denials, web-view and window patterns,
// origins, and the application's own commands.
#include <gtest/gtest.h>

#include "platform/acl.h"

namespace {

using platform::CommandGrant;
using platform::PageOrigin;

// These three origins stand for a packaged page, a page on the web host and any other site.
const PageOrigin packaged{true, "korvenwyld://localhost/index.html"};
const PageOrigin web_host{false, "https://app.korvenwyld.com/home"};
const PageOrigin elsewhere{false, "https://evil.example/"};

// A packaged grant carries no URL pattern, only window and web-view patterns.
CommandGrant packaged_grant(std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
  return {CommandGrant::Origin::Packaged, std::nullopt, std::move(windows), std::move(webviews)};
}

// A remote grant's URL pattern covers every page on the web host.
CommandGrant remote_grant(std::vector<std::string> windows) {
  return {CommandGrant::Origin::Remote,
          *platform::UrlPattern::parse("https://app.korvenwyld.com/*"),
          std::move(windows),
          {}};
}

// The first part of the check is left empty; these tests use only the grant table.
platform::AdmissionCheck check(platform::GrantTable table) { return {{}, std::move(table)}; }

// A grant must match the caller's origin kind, and for remote grants the URL pattern, and then
// either the window or the web-view label. Keys and labels compare case-sensitively, and "?"
// stands for exactly one character.
TEST(AdmissionCheck, MatchesOriginThenWebViewOrWindowPatterns) {
  platform::GrantTable table;
  table.allowed_grants["cmd"] = {packaged_grant({"main"}), remote_grant({"capture"}),
                                 packaged_grant({}, {"panel-*"})};
  table.allowed_grants["plugin:svc|wild"] = {packaged_grant({"tool-?", "*-pill"})};
  auto acl = check(table);

  struct Case {
    const char* key;
    const char* window;
    const char* webview;
    PageOrigin origin;
    bool admitted;
  };
  const Case cases[] = {
      {"cmd", "main", "main", packaged, true},
      {"cmd", "main", "main", web_host, false},  // the remote grant is for capture only
      {"cmd", "capture", "capture", web_host, true},
      {"cmd", "capture", "capture", elsewhere, false},
      {"cmd", "capture", "capture", packaged, false},  // a remote grant never admits a packaged page
      {"cmd", "capture", "capture", PageOrigin{true, web_host.url}, false},
      {"cmd", "other", "panel-left", packaged, true},  // a web-view pattern suffices
      {"cmd", "other", "panel-left", web_host, false},
      {"cmd", "other", "other", packaged, false},
      {"cmd", "MAIN", "MAIN", packaged, false},
      {"Cmd", "main", "main", packaged, false},
      {"plugin:svc|wild", "tool-1", "x", packaged, true},
      {"plugin:svc|wild", "tool-12", "x", packaged, false},
      {"plugin:svc|wild", "now-pill", "x", packaged, true},
      {"plugin:svc|wild", "-pill", "x", packaged, true},
      {"plugin:svc|wild", "pill", "x", packaged, false},
      {"plugin:svc|other", "tool-1", "x", packaged, false},
  };
  for (const Case& c : cases) {
    auto result = acl.admit(c.key, c.window, c.webview, c.origin);
    EXPECT_EQ(result.ok(), c.admitted)
        << c.key << " from " << c.window << "/" << c.webview << " at " << c.origin.url;
    // Every refusal carries the same message, built from the key.
    if (!c.admitted && !result.ok()) {
      EXPECT_EQ(result.error().message, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

// A denied grant that matches the caller's origin refuses the call even when an allowed grant
// matches too.
TEST(AdmissionCheck, ADenialForTheCallersOriginWinsOverAnyGrant) {
  platform::GrantTable table;
  table.allowed_grants["cmd"] = {packaged_grant({"main"}), remote_grant({"main"})};
  table.denied_grants["cmd"] = {remote_grant({"elsewhere-window"})};
  auto acl = check(table);
  EXPECT_TRUE(acl.admit("cmd", "main", "main", packaged).ok());
  // The denial matches by origin alone, whatever its windows.
  EXPECT_EQ(acl.admit("cmd", "main", "main", web_host).error().message, "Command cmd not allowed by ACL");
}

// By default the table acts as if the application has a manifest, so set-presence needs a grant.
// Without one, its own commands pass from any window and origin, while "plugin:" commands still
// need grants.
TEST(AdmissionCheck, ApplicationCommandsNeedGrantsOnlyWithAnApplicationManifest) {
  platform::GrantTable table;
  table.allowed_grants["plugin:event|listen"] = {packaged_grant({"main"})};
  EXPECT_FALSE(check(table).admit("set-presence", "main", "main", packaged).ok());

  table.has_app_manifest = false;
  auto acl = check(table);
  EXPECT_TRUE(acl.admit("set-presence", "anything", "anything", elsewhere).ok());
  EXPECT_FALSE(acl.admit("plugin:event|emit", "main", "main", packaged).ok());
  EXPECT_TRUE(acl.admit("plugin:event|listen", "main", "main", packaged).ok());
}

// A remote grant without a URL pattern matches no page, and an empty table admits nothing.
TEST(AdmissionCheck, ARemoteGrantWithoutAPatternAdmitsNothing) {
  platform::GrantTable table;
  table.allowed_grants["cmd"] = {{CommandGrant::Origin::Remote, std::nullopt, {"*"}, {}}};
  auto acl = check(table);
  EXPECT_FALSE(acl.admit("cmd", "main", "main", web_host).ok());
  EXPECT_FALSE(acl.admit("cmd", "main", "main", packaged).ok());
  EXPECT_FALSE(check({}).admit("cmd", "main", "main", packaged).ok());
}

// In these globs, "*" matches any run including an empty one, and "?" matches exactly one
// character. A literal "*" in the text is just a character, so "*x" does not match "*".
TEST(GlobMatches, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "anything", true},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"*-pill", "now-pill", true},
      {"*a*a*", "banana", true},
      {"*a*b", "aaaa", false},
      {"a*b*c", "abbbc", true},
      {"now-pill", "now_pill", false},
      {"**", "x", true},
      {"*?", "", false},
      {"*b", "*b", true},
      {"a*", "a*", true},
      {"*x", "*", false},
      {"*a", "*xa", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::glob_matches(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
