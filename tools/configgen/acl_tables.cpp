// Reads one JSON file per permission manifest and the grant groups, checks every name, resolves
// the groups into the grant table and writes both as constant data.
//
// A manifest file: {"manifest": key, "commands": [...], "aliases": {alias: command},
//   "scopes": [{"identifier": id, "allow": [{field: value}], "deny": [...]}], "default": [...]}.
// Each command gets "allow-" and "deny-" permissions named after it with "_" turned into "-"; an
// alias gets the same pair for its command; a scope entry is a permission without commands. A
// default member names a permission of the same manifest, or "<manifest>:default".
// The grants file: {"groups": [{"name", "windows": [...], "origins": ["packaged", "remote"],
//   "permissions": ["<manifest>:<permission>" or "<manifest>:default", ...]}]}.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "configgen.h"
#include "cpp_writer.h"

namespace configgen {
namespace {

using nlohmann::json;
using ScopeValue = std::map<std::string, std::string>;

// Commands of this manifest keep their bare names as grant keys; every other manifest's commands
// become plugin keys. TableWriter also puts this manifest first in manifest_table.
constexpr std::string_view app_manifest = "__app-acl__";

// A command permission fills allowed or denied. A scope entry fills only the scope lists, where
// nullopt means the key was absent and an empty vector means it was present but empty.
struct Permission {
  std::vector<std::string> allowed, denied;
  std::optional<std::vector<ScopeValue>> scope_allow, scope_deny;
};

// std::map keeps permissions sorted by identifier, which orders the generated rows. default_set is
// nullopt when the file has no "default", and check_default_sets and resolve treat that
// differently from an empty list.
struct Manifest {
  std::map<std::string, Permission> permissions;
  std::optional<std::vector<std::string>> default_set;
};

// One grant of a command key gives a group's windows for one origin, so a group with both origins
// yields two grants per key.
struct Grant {
  bool remote = false;
  std::vector<std::string> windows;
};

using Catalogue = std::map<std::string, Manifest>;
using GrantMap = std::map<std::string, std::vector<Grant>>;

// Every error becomes an exception that write_acl_tables catches once, prints, and answers with 1.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Only unknown keys are refused, so callers must check the keys they require themselves.
void expect_keys(const json& object, std::set<std::string> known, const std::string& where) {
  if (!object.is_object()) fail(where + ": expected an object");
  for (const auto& [key, value] : object.items()) {
    if (!known.contains(key)) fail(where + ": unknown key \"" + key + "\"");
  }
}

// Duplicates pass here; duplicate commands are caught later by add_permission.
std::vector<std::string> names(const json& value, const std::string& where) {
  if (!value.is_array()) fail(where + ": expected an array of names");
  std::vector<std::string> out;
  for (const json& name : value) {
    if (!name.is_string() || name.get<std::string>().empty()) fail(where + ": expected a non-empty name");
    out.push_back(name.get<std::string>());
  }
  return out;
}

// For example "read_file" becomes "read-file", giving "allow-read-file".
std::string identifier_of(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// emplace keeps the first definition, so a repeated identifier fails instead of overriding the
// first.
void add_permission(Manifest& manifest, const std::string& identifier, Permission permission,
                    const std::string& where) {
  if (!manifest.permissions.emplace(identifier, std::move(permission)).second) {
    fail(where + ": permission \"" + identifier + "\" is defined twice");
  }
}

// name gives the identifiers and command the target. For a command both are the same; for an alias
// the alias names the pair and the command fills it.
void add_pair(Manifest& manifest, const std::string& name, const std::string& command,
              const std::string& where) {
  add_permission(manifest, "allow-" + identifier_of(name), {{command}, {}, {}, {}}, where);
  add_permission(manifest, "deny-" + identifier_of(name), {{}, {command}, {}, {}}, where);
}

// A missing key gives nullopt and [] gives an empty list. Each value needs at least one field, and
// every field must be a string.
std::optional<std::vector<ScopeValue>> scope_values(const json& entry, const char* key,
                                                    const std::string& where) {
  if (!entry.contains(key)) return std::nullopt;
  const json& values = entry.at(key);
  if (!values.is_array()) fail(where + ": \"" + key + "\" must be an array");
  std::vector<ScopeValue> out;
  for (const json& value : values) {
    if (!value.is_object() || value.empty()) fail(where + ": a scope value must be a non-empty object");
    ScopeValue fields;
    for (const auto& [field, text] : value.items()) {
      if (!text.is_string()) fail(where + ": scope field \"" + field + "\" must be a text");
      fields[field] = text.get<std::string>();
    }
    out.push_back(std::move(fields));
  }
  return out;
}

// Commands are added before aliases so each alias can be checked against them. Scopes come last,
// so a scope identifier that collides with a generated allow- or deny- name fails.
std::pair<std::string, Manifest> read_manifest(const std::filesystem::path& path) {
  std::string where = path.string();
  auto text = read_file(path);
  if (!text) fail(where + ": cannot read");
  json doc = json::parse(*text);
  expect_keys(doc, {"manifest", "commands", "aliases", "scopes", "default"}, where);
  if (!doc.contains("manifest") || !doc.at("manifest").is_string()) fail(where + ": missing \"manifest\"");
  std::string key = doc.at("manifest").get<std::string>();
  if (key.empty() || key.ends_with(":")) fail(where + ": bad manifest key \"" + key + "\"");

  Manifest manifest;
  auto commands = names(doc.value("commands", json::array()), where + " commands");
  for (const std::string& command : commands) add_pair(manifest, command, command, where);
  const json aliases = doc.value("aliases", json::object());
  if (!aliases.is_object()) fail(where + ": \"aliases\" must be an object");
  for (const auto& [alias, command] : aliases.items()) {
    // Only the command list is searched, so an alias cannot point at another alias; a non-string
    // value fails as well.
    if (!command.is_string() || std::find(commands.begin(), commands.end(), command) == commands.end()) {
      fail(where + ": alias \"" + alias + "\" names no command of this manifest");
    }
    add_pair(manifest, alias, command.get<std::string>(), where);
  }
  for (const json& scope : doc.value("scopes", json::array())) {
    expect_keys(scope, {"identifier", "allow", "deny"}, where + " scope");
    if (!scope.contains("identifier") || !scope.at("identifier").is_string())
      fail(where + ": scope without identifier");
    add_permission(manifest, scope.at("identifier").get<std::string>(),
                   {{}, {}, scope_values(scope, "allow", where), scope_values(scope, "deny", where)}, where);
  }
  if (doc.contains("default")) manifest.default_set = names(doc.at("default"), where + " default");
  return {key, std::move(manifest)};
}

// "<manifest>:<name>": the manifest key may itself hold colons ("core:window:allow-close").
std::pair<std::string, std::string> split_reference(const std::string& reference) {
  size_t colon = reference.rfind(':');
  // A colon at position 0 leaves an empty manifest key and fails here. A trailing colon leaves an
  // empty name, which resolve and check_default_sets later refuse.
  if (colon == std::string::npos || colon == 0) fail("\"" + reference + "\" is not <manifest>:<permission>");
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

// Runs before any grant is resolved, so a bad default fails naming the manifest that holds it. A
// qualified member may only be another manifest's ":default", and that manifest must have a
// default set. A set naming its own default is refused, but a cycle through two manifests is left
// to resolve's depth limit.
void check_default_sets(const Catalogue& catalogue) {
  for (const auto& [key, manifest] : catalogue) {
    for (const std::string& member : manifest.default_set.value_or(std::vector<std::string>{})) {
      if (member.find(':') == std::string::npos) {
        if (!manifest.permissions.contains(member)) {
          fail("default set of \"" + key + "\" names the unknown permission \"" + member + "\"");
        }
        continue;
      }
      auto [other, set] = split_reference(member);
      auto found = catalogue.find(other);
      if (set != "default" || found == catalogue.end() || !found->second.default_set || other == key) {
        fail("default set of \"" + key + "\" names the unknown set \"" + member + "\"");
      }
    }
  }
}

// Points into the catalogue, so it stays valid only while the catalogue is unchanged, as it is
// throughout resolve_groups.
struct Resolved {
  std::string manifest;
  const Permission* permission;
};

// A permission reference yields one entry, and "<manifest>:default" expands its members,
// qualifying bare ones with this key. A permission literally named "default" is found first and
// wins over the set. If a:default names b:default and b:default names a:default, the call fails
// once depth passes 8.
void resolve(const Catalogue& catalogue, const std::string& reference, std::vector<Resolved>& out,
             int depth = 0) {
  if (depth > 8) fail("\"" + reference + "\": default sets nest too deeply");
  auto [key, name] = split_reference(reference);
  auto manifest = catalogue.find(key);
  if (manifest == catalogue.end()) fail("\"" + reference + "\" names the unknown manifest \"" + key + "\"");
  if (auto permission = manifest->second.permissions.find(name);
      permission != manifest->second.permissions.end()) {
    out.push_back({key, &permission->second});
    return;
  }
  if (name != "default") fail("\"" + reference + "\" names an unknown permission");
  if (!manifest->second.default_set) fail("\"" + reference + "\": \"" + key + "\" has no default set");
  for (const std::string& member : *manifest->second.default_set) {
    resolve(catalogue, member.find(':') == std::string::npos ? key + ":" + member : member, out, depth + 1);
  }
}

// For example, manifest "core:window" with command "close" gives "plugin:window|close", and "fs"
// with "read" gives "plugin:fs|read".
std::string command_key(const std::string& manifest, const std::string& command) {
  if (manifest == app_manifest) return command;
  std::string service = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
  return "plugin:" + service + "|" + command;
}

// References resolve into sets of command keys, so a key reached twice within a group counts once.
// Each key then gets one grant per listed origin, and separate groups may add more grants for the
// same key.
void resolve_groups(const Catalogue& catalogue, const json& doc, GrantMap& allowed, GrantMap& denied) {
  expect_keys(doc, {"groups"}, "grants");
  std::set<std::string> group_names;
  for (const json& group : doc.value("groups", json::array())) {
    expect_keys(group, {"name", "windows", "origins", "permissions"}, "grant group");
    std::string name = group.value("name", "");
    if (name.empty() || !group_names.insert(name).second) fail("grant group without a unique name");
    std::string where = "grant group \"" + name + "\"";
    auto windows = names(group.value("windows", json::array()), where + " windows");
    auto origins = names(group.value("origins", json::array()), where + " origins");
    if (windows.empty() || origins.empty()) fail(where + ": needs windows and origins");
    for (const std::string& origin : origins) {
      if (origin != "packaged" && origin != "remote") fail(where + ": unknown origin \"" + origin + "\"");
    }
    std::set<std::string> allowed_keys, denied_keys;
    for (const std::string& reference :
         names(group.value("permissions", json::array()), where + " permissions")) {
      std::vector<Resolved> resolved;
      resolve(catalogue, reference, resolved);
      for (const Resolved& entry : resolved) {
        // A scope permission has no commands to key a grant by, so reaching one, even through a
        // default set, fails.
        if (entry.permission->scope_allow || entry.permission->scope_deny) {
          fail(where + ": \"" + reference + "\" carries a scope, which grants cannot hold");
        }
        for (const auto& command : entry.permission->allowed)
          allowed_keys.insert(command_key(entry.manifest, command));
        for (const auto& command : entry.permission->denied)
          denied_keys.insert(command_key(entry.manifest, command));
      }
    }
    // false stands for the packaged origin. Testing each origin once yields at most one grant per
    // key and origin, even when an origin is listed twice.
    for (bool remote : {false, true}) {
      if (std::find(origins.begin(), origins.end(), remote ? "remote" : "packaged") == origins.end())
        continue;
      for (const auto& key : allowed_keys) allowed[key].push_back({remote, windows});
      for (const auto& key : denied_keys) denied[key].push_back({remote, windows});
    }
  }
}

// Writes the data; every list gets a constant array of its own, named by a running number.
class TableWriter {
 public:
  // An empty list writes no array and returns Names{}. Otherwise the array is appended to out_
  // before the row that names it is, so it is defined before use.
  std::string names(const std::vector<std::string>& list) {
    if (list.empty()) return "Names{}";
    std::string name = "names" + std::to_string(count_++);
    out_ += "constexpr std::string_view " + name + "[] = {";
    for (size_t i = 0; i < list.size(); ++i) out_ += (i ? ", " : "") + cpp_string_literal(list[i]);
    out_ += "};\n";
    return "Names{" + name + "}";
  }

  // Each field map becomes its own ScopeField array, followed by one ScopeValueData array
  // referring to them. count_ gives every array a fresh number, so no two names clash.
  std::string scopes(const std::optional<std::vector<ScopeValue>>& values) {
    if (!values) return "std::nullopt";
    std::vector<std::string> value_names;
    for (const ScopeValue& value : *values) {
      std::string name = "fields" + std::to_string(count_++);
      out_ += "constexpr ScopeField " + name + "[] = {";
      for (const auto& [field, text] : value)
        out_ += "{" + cpp_string_literal(field) + ", " + cpp_string_literal(text) + "}, ";
      out_ += "};\n";
      value_names.push_back("ScopeValueData{" + name + "}");
    }
    std::string name = "scopes" + std::to_string(count_++);
    out_ += "constexpr ScopeValueData " + name + "[] = {";
    for (const auto& value_name : value_names) out_ += value_name + ", ";
    out_ += "};\n";
    return "std::span<const ScopeValueData>{" + name + "}";
  }

  // The helper arrays are appended to out_ while a manifest's rows are built, and its permissions
  // array only afterwards. The entries are held back and form manifest_table last. The app
  // manifest comes first, then the others in key order.
  void manifests(const Catalogue& catalogue) {
    std::vector<std::string> entries;
    auto add = [&](const std::string& key, const Manifest& manifest) {
      std::string permissions = "permissions" + std::to_string(count_++);
      std::vector<std::string> rows;
      for (const auto& [identifier, permission] : manifest.permissions) {
        rows.push_back("{" + cpp_string_literal(identifier) + ", " + names(permission.allowed) + ", " +
                       names(permission.denied) + ", " + scopes(permission.scope_allow) + ", " +
                       scopes(permission.scope_deny) + "}");
      }
      std::string default_set = manifest.default_set ? names(*manifest.default_set) : "std::nullopt";
      // A manifest without permissions gets {} instead of an array, though its number from count_
      // is still spent.
      if (rows.empty()) {
        entries.push_back("{" + cpp_string_literal(key) + ", {}, " + default_set + "}");
        return;
      }
      out_ += "constexpr PermissionData " + permissions + "[] = {\n";
      for (const auto& row : rows) out_ += "    " + row + ",\n";
      out_ += "};\n";
      entries.push_back("{" + cpp_string_literal(key) + ", " + permissions + ", " + default_set + "}");
    };
    std::string app_key(app_manifest);
    if (catalogue.contains(app_key)) add(app_key, catalogue.at(app_key));
    for (const auto& [key, manifest] : catalogue) {
      if (key != app_key) add(key, manifest);
    }
    out_ += "constexpr ManifestData manifest_table[] = {\n";
    for (const auto& entry : entries) out_ += "    " + entry + ",\n";
    out_ += "};\n";
  }

  // Rows are ordered by command key, then in group order. cpp_table returns the definition and an
  // accessor, which is kept back until write so that all data comes first.
  void grants(const std::string& table, const GrantMap& grants) {
    std::string rows;
    for (const auto& [key, list] : grants) {
      for (const Grant& grant : list) {
        rows += "    {" + cpp_string_literal(key) +
                ", GrantOrigin::" + (grant.remote ? "Remote" : "Packaged") + ", " + names(grant.windows) +
                "},\n";
      }
    }
    Table written =
        cpp_table("GrantData", table + "_table", "std::span<const GrantData> " + table + "()", rows);
    out_ += written.definition;
    accessors_ += written.accessor;
  }

  // The manifests accessor comes ahead of the allowed and denied accessors.
  int write(const std::filesystem::path& path) {
    return write_generated(
        path, out_, "std::span<const ManifestData> manifests() { return manifest_table; }\n" + accessors_);
  }

 private:
  std::string out_, accessors_;
  int count_ = 0;
};

}  // namespace

// Every manifest is read before defaults are checked, since a default may name a later file's
// manifest. Both grant maps are complete before TableWriter runs, so input errors are found before
// anything is written. Exceptions from json::parse reach the same catch.
int write_acl_tables(const std::filesystem::path& out, const std::filesystem::path& grants_path,
                     const Paths& manifest_paths) {
  try {
    Catalogue catalogue;
    for (const auto& path : manifest_paths) {
      auto [key, manifest] = read_manifest(path);
      if (!catalogue.emplace(key, std::move(manifest)).second)
        fail("manifest \"" + key + "\" is defined twice");
    }
    check_default_sets(catalogue);
    auto grants_text = read_file(grants_path);
    if (!grants_text) fail(grants_path.string() + ": cannot read");
    GrantMap allowed, denied;
    resolve_groups(catalogue, json::parse(*grants_text), allowed, denied);

    TableWriter writer;
    writer.manifests(catalogue);
    writer.grants("allowed_grants", allowed);
    writer.grants("denied_grants", denied);
    return writer.write(out);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korvenwyld-configgen: %s\n", error.what());
    return 1;
  }
}

}  // namespace configgen
