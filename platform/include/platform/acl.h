// Permission catalogue, grant table and the admission check that every page call passes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform {

struct ScopeValue {
  std::map<std::string, std::string> fields;  // e.g. {"url": "https://*"}
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
};

// Ordered by manifest key in byte order.
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// The web-host pattern: scheme, host and port exact; any path, query and fragment.
struct UrlPattern {
  std::string source;  // e.g. "https://app.korvenwyld.com/*"
  std::string scheme;
  std::string host;
  uint16_t port = 0;  // the scheme's default port when the pattern names none
  bool matches(std::string_view url) const;
  static Result<UrlPattern> parse(std::string_view source);
};

struct CommandGrant {
  enum class Origin { Packaged, Remote };
  Origin origin = Origin::Packaged;
  std::optional<UrlPattern> url;  // present for remote grants
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

struct GrantTable {
  std::map<std::string, std::vector<CommandGrant>> allowed_grants;
  std::map<std::string, std::vector<CommandGrant>> denied_grants;
  bool has_app_manifest = true;
};

// Where the calling page comes from, decided natively from the web view's current address.
struct PageOrigin {
  bool packaged = false;
  std::string_view url;  // the page's current address, viewed for the length of the check
};

class AdmissionCheck {
 public:
  AdmissionCheck() = default;
  AdmissionCheck(PermissionCatalogue catalogue, GrantTable grants);

  // Whether a grant of the key matches the caller. Every page call passes this check, so it
  // allocates nothing, admitted or refused.
  bool admits(std::string_view key, std::string_view window_label, std::string_view webview_label,
              const PageOrigin& origin) const;
  // The same, with the refusal text "Command <key> not allowed by ACL".
  Status admit(std::string_view key, std::string_view window_label, std::string_view webview_label,
               const PageOrigin& origin) const;

  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const GrantTable& grants() const { return grants_; }

 private:
  // Window or web-view labels: plain labels as bits of labels_, patterns with wildcards apart.
  struct LabelSet {
    uint64_t plain = 0;
    std::vector<std::string> patterns;
  };
  // The grants of one key for one kind of page, folded together: any of them admits.
  struct OriginRule {
    LabelSet windows;
    LabelSet webviews;
  };
  struct KeyRules {
    bool denied_packaged = false;
    std::vector<size_t> denied_remote;  // indices into patterns_
    bool allowed = false;               // the key is in the allowed grants
    OriginRule packaged;
    std::vector<std::pair<size_t, OriginRule>> remote;  // by index into patterns_
  };
  // A hash of keys that a string_view can look up without making a string.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  size_t pattern_index(const UrlPattern& pattern);
  void add_labels(LabelSet& set, const std::vector<std::string>& labels);
  // The bit of a plain label, 0 for any other.
  uint64_t label_bit(std::string_view label) const;
  static bool matches(const LabelSet& set, uint64_t bit, std::string_view label);
  static bool matches(const OriginRule& rule, std::string_view window, uint64_t window_bit,
                      std::string_view webview, uint64_t webview_bit);

  PermissionCatalogue catalogue_;
  GrantTable grants_;
  // The grant table laid out for the lookup.
  std::vector<std::string> labels_;  // at most 64
  std::vector<UrlPattern> patterns_;
  std::unordered_map<std::string, KeyRules, KeyHash, std::equal_to<>> rules_;
};

// A glob pattern over window labels ("*" and "?" wildcards); a plain label matches itself only.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace platform
