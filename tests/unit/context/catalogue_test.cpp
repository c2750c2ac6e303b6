// The permission catalogue built into the program: its manifests, permissions and default sets.
#include <gtest/gtest.h>

#include <set>

#include "context/permission_tables.h"

namespace {

// Builds the catalogue once, on first call, and returns that same instance afterwards, so every
// test reads one shared copy.
const platform::PermissionCatalogue& catalogue() {
  static const platform::PermissionCatalogue built = korvenwyld::permission_catalogue();
  return built;
}

// Looks up one permission by manifest key and identifier; at() throws std::out_of_range when
// either is absent, so a misspelt case fails the test instead of reading an empty permission.
const platform::Permission& permission(const std::string& manifest, const std::string& identifier) {
  return catalogue().at(manifest).permissions.at(identifier);
}

using Names = std::vector<std::string>;

// The commands that a default set stands for, following sets that name other manifests' sets.
std::set<std::string> expand_default_set(const std::string& key) {
  std::set<std::string> commands;
  const auto& manifest = catalogue().at(key);
  // Members come in two forms: a permission identifier of this manifest, or "<manifest>:default",
  // which stands for another manifest's whole default set. Precondition: the manifest has a
  // default set, since it is dereferenced without a check.
  for (const std::string& member : manifest.default_set->members) {
    if (member.ends_with(":default")) {
      // Strips the 8-character ":default" suffix, e.g. "core:window:default" becomes
      // "core:window".
      std::string other = member.substr(0, member.size() - 8);
      // Recurses into the named set and prefixes each of its commands with that manifest key and a
      // space, so "internal_toggle_maximize" from core:window's set becomes "core:window
      // internal_toggle_maximize"; a set nested deeper gains one prefix per level.
      for (const auto& command : expand_default_set(other)) commands.insert(other + " " + command);
    } else {
      // A plain member contributes its permission's allowed commands without a prefix; denied
      // commands are not collected. The std::set merges duplicates, so two members allowing the
      // same command count once.
      for (const auto& command : manifest.permissions.at(member).allowed_commands) commands.insert(command);
    }
  }
  return commands;
}

TEST(Catalogue, HoldsNineteenManifestsWithTheirPermissionsAndDefaultSets) {
  struct Row {
    const char* key;
    size_t permissions;
    int default_members;  // -1: no default set
  };
  // The rows ascend by key, and the loop below expects the catalogue to yield its manifests in
  // exactly this order; "__app-acl__" comes first because '_' sorts before lower-case letters.
  const Row rows[] = {
      {"__app-acl__", 14, -1}, {"autostart", 6, 3},        {"core", 0, 9},
      {"core:app", 32, 8},     {"core:event", 8, 4},       {"core:image", 10, 5},
      {"core:menu", 44, 22},   {"core:path", 16, 8},       {"core:resources", 2, 1},
      {"core:tray", 24, 12},   {"core:webview", 36, 4},    {"core:window", 158, 28},
      {"dialog", 10, 3},       {"global-shortcut", 10, 0}, {"notification", 34, 17},
      {"opener", 7, 3},        {"process", 4, 2},          {"updater", 8, 4},
      {"window-state", 6, 3},
  };
  // Checks the count first, as a fatal assertion, so indexing rows inside the loop cannot run past
  // the array.
  ASSERT_EQ(catalogue().size(), std::size(rows));
  EXPECT_EQ(catalogue().begin()->first, "__app-acl__");
  size_t index = 0, platform_permissions = 0, platform_members = 0, all_permissions = 0;
  for (const auto& [key, manifest] : catalogue()) {
    const Row& row = rows[index++];
    ASSERT_EQ(key, row.key);
    EXPECT_EQ(manifest.permissions.size(), row.permissions) << key;
    // A negative default_members means the manifest must have no default set; zero means a set
    // that exists but is empty, as for global-shortcut.
    EXPECT_EQ(manifest.default_set.has_value(), row.default_members >= 0) << key;
    // Named permission sets are never present; the default set is held only in default_set.
    EXPECT_TRUE(manifest.permission_sets.empty()) << key;
    if (manifest.default_set) {
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      EXPECT_EQ(manifest.default_set->members.size(), size_t(row.default_members)) << key;
    }
    // Each permission's own identifier must agree with the key it is filed under.
    for (const auto& [identifier, p] : manifest.permissions) EXPECT_EQ(p.identifier, identifier);
    all_permissions += manifest.permissions.size();
    // Every manifest but the application's is dereferenced here without a check, which relies on
    // the table giving only __app-acl__ the value -1.
    if (key != "__app-acl__") {
      platform_permissions += manifest.permissions.size();
      platform_members += manifest.default_set->members.size();
    }
  }
  // Sums of the table: 14 application permissions plus 415 platform ones give 429, and the
  // platform default-set sizes add up to 136.
  EXPECT_EQ(all_permissions, 429u);
  EXPECT_EQ(platform_permissions, 415u);
  EXPECT_EQ(platform_members, 136u);
}

TEST(Catalogue, TheApplicationManifestNamesItsSevenCommandsExactly) {
  const Names commands = {"capture-context", "capture-done", "capture-selection", "get-presence",
                          "page-alive",      "pill-done",    "set-presence"};
  // The expected order is every allow- entry, then every deny- entry, each alphabetical, which is
  // sorted identifier order because the command list is alphabetical and "allow-" sorts before
  // "deny-".
  Names expected_order;
  for (const auto& command : commands) expected_order.push_back("allow-" + command);
  for (const auto& command : commands) expected_order.push_back("deny-" + command);
  Names order;
  for (const auto& [identifier, p] : catalogue().at("__app-acl__").permissions) {
    order.push_back(identifier);
    bool allow = identifier.starts_with("allow-");
    // Strips the 6-character "allow-" or the 5-character "deny-" prefix, e.g. "deny-pill-done"
    // yields "pill-done"; any other identifier would be treated as deny and fail the comparisons
    // below.
    std::string command = identifier.substr(allow ? 6 : 5);
    EXPECT_EQ(p.allowed_commands, allow ? Names{command} : Names{}) << identifier;
    EXPECT_EQ(p.denied_commands, allow ? Names{} : Names{command}) << identifier;
    EXPECT_FALSE(p.scope_allow || p.scope_deny) << identifier;
    // Application commands keep their hyphens; unlike the platform pairs, no underscore appears in
    // their names.
    EXPECT_EQ(command.find('_'), std::string::npos);
  }
  EXPECT_EQ(order, expected_order);
}

TEST(Catalogue, PairsNameTheirCommandWithHyphensForUnderscores) {
  const struct {
    const char* manifest;
    const char* identifier;
    Names allowed, denied;
  } cases[] = {
      {"core:window", "allow-is-enabled", {"is_enabled"}, {}},
      {"core:window", "deny-is-enabled", {}, {"is_enabled"}},
      {"core:window", "allow-set-visible-on-all-workspaces", {"set_visible_on_all_workspaces"}, {}},
      {"core:app", "allow-shell-version", {"shell_version"}, {}},
      {"core:webview", "deny-set-webview-zoom", {}, {"set_webview_zoom"}},
      {"window-state", "allow-save-window-state", {"save_window_state"}, {}},
      {"global-shortcut", "allow-unregister-all", {"unregister_all"}, {}},
      // One identifier in several manifests concerns each manifest's own command.
      {"core:resources", "allow-close", {"close"}, {}},
      {"core:window", "allow-close", {"close"}, {}},
      {"core:app", "allow-exit", {"exit"}, {}},
      {"process", "allow-exit", {"exit"}, {}},
      {"notification", "allow-show", {"show"}, {}},
      {"autostart", "deny-is-enabled", {}, {"is_enabled"}},
      // The dialog's aliases all stand for its message command.
      {"dialog", "allow-ask", {"message"}, {}},
      {"dialog", "allow-confirm", {"message"}, {}},
      {"dialog", "allow-message", {"message"}, {}},
      {"dialog", "deny-ask", {}, {"message"}},
      {"dialog", "deny-confirm", {}, {"message"}},
  };
  for (const auto& c : cases) {
    const auto& p = permission(c.manifest, c.identifier);
    EXPECT_EQ(p.allowed_commands, c.allowed) << c.manifest << " " << c.identifier;
    EXPECT_EQ(p.denied_commands, c.denied) << c.manifest << " " << c.identifier;
  }
  // Across the whole catalogue, ask and confirm never occur as command names, and each permission
  // names at most one command, allowed or denied.
  for (const auto& [key, manifest] : catalogue()) {
    for (const auto& [identifier, p] : manifest.permissions) {
      for (const auto& command : p.allowed_commands) EXPECT_TRUE(command != "ask" && command != "confirm");
      for (const auto& command : p.denied_commands) EXPECT_TRUE(command != "ask" && command != "confirm");
      EXPECT_LE(p.allowed_commands.size() + p.denied_commands.size(), 1u) << key << " " << identifier;
    }
  }
}

TEST(Catalogue, TheOpenerCarriesTheOnlyScopeOfTheCatalogue) {
  const auto& urls = permission("opener", "allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  EXPECT_FALSE(urls.scope_deny.has_value());
  ASSERT_TRUE(urls.scope_allow.has_value());
  Names values;
  // Each scope entry must hold exactly one field, url; at() throws if that field is missing.
  for (const auto& scope : *urls.scope_allow) {
    ASSERT_EQ(scope.fields.size(), 1u);
    values.push_back(scope.fields.at("url"));
  }
  // The order of the patterns is checked as well as their contents.
  EXPECT_EQ(values, (Names{"mailto:*", "tel:*", "http://*", "https://*"}));
  // This scoped permission has no deny counterpart, unlike the allow/deny pairs elsewhere.
  EXPECT_FALSE(catalogue().at("opener").permissions.contains("deny-default-urls"));
  EXPECT_EQ(catalogue().at("opener").default_set->members,
            (Names{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));

  // Adds each bool as 0 or 1, counting every permission that carries any scope; only
  // allow-default-urls should count.
  int scoped = 0;
  for (const auto& [key, manifest] : catalogue()) {
    for (const auto& [identifier, p] : manifest.permissions) scoped += p.scope_allow || p.scope_deny;
  }
  EXPECT_EQ(scoped, 1);
}

TEST(Catalogue, DefaultSetsExpandToTheirCommands) {
  EXPECT_EQ(catalogue().at("core").default_set->members,
            (Names{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                   "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                   "core:tray:default"}));
  // 92 equals the members of the nine core sets (8+4+28+4+8+5+1+22+12), so each member must
  // contribute exactly one command that no other member of its manifest's set also yields.
  EXPECT_EQ(expand_default_set("core").size(), 92u);
  // Entries expanded from a referenced set carry their manifest prefix, so the key is "core:window
  // …" rather than the bare command.
  EXPECT_TRUE(expand_default_set("core").contains("core:window internal_toggle_maximize"));
  EXPECT_TRUE(expand_default_set("core").contains("core:webview internal_toggle_devtools"));
  EXPECT_TRUE(catalogue().at("global-shortcut").default_set->members.empty());
  // An empty default set expands to nothing.
  EXPECT_TRUE(expand_default_set("global-shortcut").empty());
  // dialog's set names no other sets, so its commands come back without a prefix.
  EXPECT_EQ(expand_default_set("dialog"), (std::set<std::string>{"message", "open", "save"}));
  EXPECT_EQ(
      catalogue().at("core:app").default_set->members,
      (Names{"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
             "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));
  // Every member of a platform default set names a permission of its own manifest or another set.
  for (const auto& [key, manifest] : catalogue()) {
    // Skips __app-acl__, which the table marks as the one manifest without a default set.
    if (!manifest.default_set) continue;
    for (const auto& member : manifest.default_set->members) {
      // A member passes if it is a local permission identifier or a ":default" reference to a
      // manifest that exists, which is what lets expand_default_set's at() calls succeed.
      EXPECT_TRUE(manifest.permissions.contains(member) ||
                  (member.ends_with(":default") && catalogue().contains(member.substr(0, member.size() - 8))))
          << key << " " << member;
    }
  }
}

}  // namespace
