#include "platform/acl.h"

#include <algorithm>

namespace platform {
namespace {

// A packaged grant admits packaged pages only; a remote grant admits remote pages whose address
// matches its pattern.
bool origin_matches(const CommandGrant& grant, const PageOrigin& origin) {
  if (grant.origin == CommandGrant::Origin::Packaged) return origin.packaged;
  return !origin.packaged && grant.url && grant.url->matches(origin.url);
}

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_matches(pattern, label); });
}

}  // namespace

AdmissionCheck::AdmissionCheck(PermissionCatalogue catalogue, GrantTable grants)
    : catalogue_(std::move(catalogue)), grants_(std::move(grants)) {}

Status AdmissionCheck::admit(std::string_view key, std::string_view window_label,
                             std::string_view webview_label, const PageOrigin& origin) const {
  auto refusal = [&] { return make_error("Command " + std::string(key) + " not allowed by ACL"); };
  std::string key_text(key);
  if (auto denied = grants_.denied_grants.find(key_text); denied != grants_.denied_grants.end()) {
    if (std::any_of(denied->second.begin(), denied->second.end(),
                    [&](const CommandGrant& grant) { return origin_matches(grant, origin); })) {
      return refusal();
    }
  }
  // Without a manifest of its own the application's commands are not subject to the grants.
  if (!grants_.has_app_manifest && !key.starts_with("plugin:")) return {};
  auto allowed = grants_.allowed_grants.find(key_text);
  if (allowed == grants_.allowed_grants.end()) return refusal();
  bool admitted = std::any_of(allowed->second.begin(), allowed->second.end(), [&](const CommandGrant& grant) {
    return origin_matches(grant, origin) && (any_glob_matches(grant.webview_patterns, webview_label) ||
                                             any_glob_matches(grant.window_patterns, window_label));
  });
  if (!admitted) return refusal();
  return {};
}

// "*" matches any run of bytes, "?" any one byte; every other byte matches itself.
bool glob_matches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace platform
