#include "platform/acl.h"

#include <algorithm>

namespace platform {
namespace {

constexpr size_t kPlainLabelBits = 64;

bool has_wildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

}  // namespace

// The grants are folded by key and by kind of page, once: a call then costs one hash lookup, a few
// label comparisons and, for a remote page, one origin match.
AdmissionCheck::AdmissionCheck(PermissionCatalogue catalogue, GrantTable grants)
    : catalogue_(std::move(catalogue)), grants_(std::move(grants)) {
  for (const auto& [key, list] : grants_.denied_grants) {
    KeyRules& rules = rules_[key];
    for (const CommandGrant& grant : list) {
      if (grant.origin == CommandGrant::Origin::Packaged) {
        rules.denied_packaged = true;
      } else if (grant.url) {
        rules.denied_remote.push_back(pattern_index(*grant.url));
      }
    }
  }
  for (const auto& [key, list] : grants_.allowed_grants) {
    KeyRules& rules = rules_[key];
    rules.allowed = true;
    for (const CommandGrant& grant : list) {
      OriginRule* rule = &rules.packaged;
      if (grant.origin == CommandGrant::Origin::Remote) {
        if (!grant.url) continue;  // a remote grant without a pattern admits no page
        const size_t pattern = pattern_index(*grant.url);
        auto found = std::find_if(rules.remote.begin(), rules.remote.end(),
                                  [&](const auto& entry) { return entry.first == pattern; });
        rule = found != rules.remote.end() ? &found->second
                                           : &rules.remote.emplace_back(pattern, OriginRule{}).second;
      }
      add_labels(rule->windows, grant.window_patterns);
      add_labels(rule->webviews, grant.webview_patterns);
    }
  }
}

size_t AdmissionCheck::pattern_index(const UrlPattern& pattern) {
  auto found = std::find_if(patterns_.begin(), patterns_.end(),
                            [&](const UrlPattern& known) { return known.source == pattern.source; });
  if (found != patterns_.end()) return size_t(found - patterns_.begin());
  patterns_.push_back(pattern);
  return patterns_.size() - 1;
}

void AdmissionCheck::add_labels(LabelSet& set, const std::vector<std::string>& labels) {
  for (const std::string& label : labels) {
    if (has_wildcard(label)) {
      set.patterns.push_back(label);
      continue;
    }
    auto known = std::find(labels_.begin(), labels_.end(), label);
    if (known == labels_.end() && labels_.size() < kPlainLabelBits)
      known = labels_.insert(labels_.end(), label);
    if (known == labels_.end()) {
      set.patterns.push_back(label);  // past the bits, a plain label matches as a pattern of itself
    } else {
      set.plain |= uint64_t{1} << (known - labels_.begin());
    }
  }
}

uint64_t AdmissionCheck::label_bit(std::string_view label) const {
  for (size_t i = 0; i < labels_.size(); ++i) {
    if (labels_[i] == label) return uint64_t{1} << i;
  }
  return 0;
}

bool AdmissionCheck::matches(const LabelSet& set, uint64_t bit, std::string_view label) {
  return (set.plain & bit) != 0 || std::any_of(set.patterns.begin(), set.patterns.end(),
                                               [&](const std::string& p) { return glob_matches(p, label); });
}

bool AdmissionCheck::matches(const OriginRule& rule, std::string_view window, uint64_t window_bit,
                             std::string_view webview, uint64_t webview_bit) {
  return matches(rule.webviews, webview_bit, webview) || matches(rule.windows, window_bit, window);
}

bool AdmissionCheck::admits(std::string_view key, std::string_view window_label,
                            std::string_view webview_label, const PageOrigin& origin) const {
  auto found = rules_.find(key);
  const KeyRules* rules = found == rules_.end() ? nullptr : &found->second;
  if (rules) {
    if (origin.packaged
            ? rules->denied_packaged
            : std::any_of(rules->denied_remote.begin(), rules->denied_remote.end(),
                          [&](size_t pattern) { return patterns_[pattern].matches(origin.url); })) {
      return false;
    }
  }
  // Without a manifest of its own the application's commands are not subject to the grants.
  if (!grants_.has_app_manifest && !key.starts_with("plugin:")) return true;
  if (!rules || !rules->allowed) return false;

  const uint64_t window_bit = label_bit(window_label);
  const uint64_t webview_bit = webview_label == window_label ? window_bit : label_bit(webview_label);
  if (origin.packaged) return matches(rules->packaged, window_label, window_bit, webview_label, webview_bit);
  // A remote grant matches a remote page whose address matches its pattern; the labels are the
  // cheaper test, so a refused window costs no address parsing.
  return std::any_of(rules->remote.begin(), rules->remote.end(), [&](const auto& entry) {
    return matches(entry.second, window_label, window_bit, webview_label, webview_bit) &&
           patterns_[entry.first].matches(origin.url);
  });
}

Status AdmissionCheck::admit(std::string_view key, std::string_view window_label,
                             std::string_view webview_label, const PageOrigin& origin) const {
  if (admits(key, window_label, webview_label, origin)) return {};
  return make_error("Command " + std::string(key) + " not allowed by ACL");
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
