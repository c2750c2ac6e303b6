// The grant table resolved from the grant groups at build time.
#include <gtest/gtest.h>

#include "context/expected_grants.h"
#include "context/inner.h"
#include "context/permission_tables.h"

namespace {

using platform::CommandGrant;

// A grant reduced to whether it applies to the remote origin and to its window patterns, ordered
// so that lists of grants can be sorted and compared whatever order the table holds them in.
struct Grant {
  bool remote;
  std::vector<std::string> windows;
  bool operator<(const Grant& other) const {
    return std::tie(remote, windows) < std::tie(other.remote, other.windows);
  }
  bool operator==(const Grant&) const = default;
};

// Collects one key's grants in that reduced form, sorted so local (false) grants come before
// remote (true) ones; at() throws if the key has no entry.
std::vector<Grant> grants_of(const platform::GrantTable& table, const std::string& key) {
  std::vector<Grant> out;
  for (const CommandGrant& grant : table.allowed_grants.at(key)) {
    out.push_back({grant.origin == CommandGrant::Origin::Remote, grant.window_patterns});
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GrantTable, HoldsTheGrantedKeysWithTheGrantsOfEveryGroup) {
  const std::string origin = korvenwyld::desktop_config().web_origin;
  auto table = korvenwyld::grant_table(origin);
  ASSERT_TRUE(table.ok()) << table.error().message;

  std::set<std::string> keys;
  for (const auto& [key, grants] : table->allowed_grants) keys.insert(key);
  // 115 keys are the 109 shell-page platform keys plus six application commands, matching
  // expected::granted_keys.
  EXPECT_EQ(keys.size(), 115u);
  EXPECT_EQ(keys, expected::granted_keys());
  EXPECT_FALSE(keys.contains("capture-selection"));
  EXPECT_TRUE(table->denied_grants.empty());
  EXPECT_TRUE(table->has_app_manifest);

  for (const auto& [key, grants] : table->allowed_grants) {
    ASSERT_FALSE(grants.empty()) << key;
    for (const CommandGrant& grant : grants) {
      EXPECT_TRUE(grant.webview_patterns.empty()) << key;
      EXPECT_EQ(grant.url.has_value(), grant.origin == CommandGrant::Origin::Remote) << key;
      if (grant.url) {
        EXPECT_EQ(grant.url->source, origin + "/*");
      }
    }
  }

  const std::vector<std::string> shell = {"capture", "main"}, pill = {"now-pill"}, main = {"main"};
  struct Case {
    std::string key;
    std::vector<Grant> grants;  // sorted
  };
  // A key granted by several groups keeps one grant per group: capture-context's two identical
  // local shell grants are not merged.
  const Case cases[] = {
      {"capture-context", {{false, shell}, {false, shell}, {true, shell}}},  // shell-pages, web-app
      {"page-alive", {{false, shell}, {false, shell}, {true, shell}}},
      {"plugin:event|listen", {{false, shell}, {false, shell}, {false, pill}, {true, shell}}},
      {"plugin:window|start_dragging", {{false, shell}, {false, pill}}},
      {"set-presence", {{false, main}, {true, main}}},
      {"get-presence", {{false, pill}}},
      {"pill-done", {{false, pill}}},
      {"plugin:event|unlisten", {{false, shell}}},
      {"plugin:process|exit", {{false, shell}}},
      {"plugin:opener|open_url", {{false, shell}}},
      {"plugin:window|internal_toggle_maximize", {{false, shell}}},
  };
  for (const Case& c : cases) EXPECT_EQ(grants_of(*table, c.key), c.grants) << c.key;
}

TEST(GrantTable, RemoteGrantsCarryTheGivenOrigin) {
  auto table = korvenwyld::grant_table("https://app.korvenwyld.com");
  ASSERT_TRUE(table.ok());
  // The remote pattern is matched against the page URL by scheme, host and port, so plain http and
  // an explicit port 444 are both refused.
  platform::AdmissionCheck acl({}, *table);
  EXPECT_TRUE(acl.admit("set-presence", "main", "main", {false, "https://app.korvenwyld.com/today"}).ok());
  EXPECT_FALSE(acl.admit("set-presence", "main", "main", {false, "http://app.korvenwyld.com/today"}).ok());
  EXPECT_FALSE(acl.admit("set-presence", "main", "main", {false, "https://app.korvenwyld.com:444/"}).ok());

  // An origin without a scheme makes the table fail, and the error quotes the pattern built from
  // it.
  auto broken = korvenwyld::grant_table("app.korvenwyld.com");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message.find("app.korvenwyld.com/*"), std::string::npos);
}

}  // namespace
