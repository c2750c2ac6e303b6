/*
 * Turns the generated constant tables into the platform's permission types. permission_catalogue
 * copies each manifest's permissions and its optional default set. grant_table builds the allowed
 * and denied command grants, grouped by command key. grant_table parses the web origin before
 * building anything, because every remote grant carries that origin as its URL pattern.
 */
#include "context/permission_tables.h"

#include "config/tables.h"

namespace korvenwyld {
namespace {

namespace data = config_data;

std::vector<std::string> strings(data::Names names) { return {names.begin(), names.end()}; }

// An absent list stays absent instead of becoming an empty vector, so "no scope" and "an empty
// scope" remain distinct for the permission.
std::optional<std::vector<platform::ScopeValue>> scope_values(
    const std::optional<std::span<const data::ScopeValueData>>& values) {
  if (!values) return std::nullopt;
  std::vector<platform::ScopeValue> out;
  for (data::ScopeValueData value : *values) {
    platform::ScopeValue scope;
    // emplace keeps the first value when a key repeats within one scope entry.
    for (const data::ScopeField& field : value) scope.fields.emplace(field.key, field.value);
    out.push_back(std::move(scope));
  }
  return out;
}

// Grants that share a command key are appended to one vector in input order; the web_host pattern
// is shared by every remote grant.
std::map<std::string, std::vector<platform::CommandGrant>> grant_map(std::span<const data::GrantData> grants,
                                                                     const platform::UrlPattern& web_host) {
  std::map<std::string, std::vector<platform::CommandGrant>> out;
  for (const data::GrantData& grant : grants) {
    platform::CommandGrant command_grant;
    // Grants of any other origin keep the CommandGrant defaults and get no URL.
    if (grant.origin == data::GrantOrigin::Remote) {
      command_grant.origin = platform::CommandGrant::Origin::Remote;
      command_grant.url = web_host;
    }
    command_grant.window_patterns = strings(grant.windows);
    out[std::string(grant.command_key)].push_back(std::move(command_grant));
  }
  return out;
}

}  // namespace

platform::PermissionCatalogue permission_catalogue() {
  platform::PermissionCatalogue catalogue;
  for (const data::ManifestData& manifest_data : data::manifests()) {
    platform::PermissionManifest manifest;
    for (const data::PermissionData& permission : manifest_data.permissions) {
      // emplace keeps the first permission when an identifier repeats within one manifest.
      manifest.permissions.emplace(
          permission.identifier,
          platform::Permission{std::string(permission.identifier), strings(permission.allowed_commands),
                               strings(permission.denied_commands), scope_values(permission.scope_allow),
                               scope_values(permission.scope_deny)});
    }
    if (manifest_data.default_set) {
      manifest.default_set = platform::PermissionSet{"default", "", strings(*manifest_data.default_set)};
    }
    catalogue.emplace(manifest_data.key, std::move(manifest));
  }
  return catalogue;
}

platform::Result<platform::GrantTable> grant_table(std::string_view web_origin) {
  auto web_host = platform::UrlPattern::parse(std::string(web_origin) + "/*");
  if (!web_host) return web_host.error();
  platform::GrantTable table;
  table.allowed_grants = grant_map(data::allowed_grants(), *web_host);
  table.denied_grants = grant_map(data::denied_grants(), *web_host);
  table.has_app_manifest = true;
  return table;
}

}  // namespace korvenwyld
