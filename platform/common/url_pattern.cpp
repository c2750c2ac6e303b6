// The one URL pattern the grants need: an http(s) origin followed by "/*". Addresses are matched
// as the URL standard canonicalises them (scheme and host in lower case, a default port written
// out or left away); anything unusual in the scheme or the authority is no match rather than a
// guess. What follows the authority cannot change the origin and is not read, so that a long address
// costs no more to match than a short one.
#include <algorithm>
#include <string>

#include "ascii_case.h"
#include "platform/acl.h"

namespace platform {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  using namespace std::literals;
  if (scheme == "http"sv) return 80;
  if (scheme == "https"sv) return 443;
  return std::nullopt;
}

// The port written after "host:", leading zeros allowed; an empty one names none, so the scheme's
// default holds. Nothing for anything but a number up to 65535.
std::optional<uint16_t> port_or_default(std::string_view text, uint16_t default_port) {
  if (text.empty()) return default_port;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view source) {
  auto invalid = [&](std::string_view reason) {
    return make_error("invalid URL pattern \"" + std::string(source) + "\": " + std::string(reason));
  };
  size_t separator = source.find("://");
  if (separator == std::string_view::npos) return invalid("expected scheme://host");
  UrlPattern pattern;
  pattern.source = source;
  pattern.scheme = ascii_lower(source.substr(0, separator));
  auto scheme_port = default_port(pattern.scheme);
  if (!scheme_port) return invalid("only http and https are supported");
  std::string_view rest = source.substr(separator + 3);
  size_t path_start = std::min(rest.find('/'), rest.size());
  std::string_view path = rest.substr(path_start);
  if (path != "" && path != "/" && path != "/*") return invalid("only any path (\"/*\") is supported");
  // "host" or "host:port" with a plain DNS name or IPv4 address; no user part, no IPv6 literal.
  std::string_view authority = rest.substr(0, path_start);
  size_t colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  auto port = colon == std::string_view::npos ? scheme_port
                                              : port_or_default(authority.substr(colon + 1), *scheme_port);
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char) || !port) {
    return invalid("expected a host name and an optional port, without a user part");
  }
  pattern.host = ascii_lower(host);
  pattern.port = *port;
  return pattern;
}

bool UrlPattern::matches(std::string_view url) const {
  auto scheme_port = default_port(scheme);
  if (!scheme_port) return false;  // not a parsed pattern
  // "scheme://host" with the pattern's scheme and host in any letter case...
  const size_t host_start = scheme.size() + 3;
  if (url.size() < host_start + host.size() || !ascii_equals_lower(url.substr(0, scheme.size()), scheme) ||
      url.substr(scheme.size(), 3) != "://" ||
      !ascii_equals_lower(url.substr(host_start, host.size()), host)) {
    return false;
  }
  // ...then, up to where the path, query or fragment begins, nothing or the port: any other
  // character (a longer host name, a user part, white space) makes it another origin or no origin.
  std::string_view rest = url.substr(host_start + host.size());
  auto end = std::find_if(rest.begin(), rest.end(), [](char c) { return c == '/' || c == '?' || c == '#'; });
  std::string_view after_host = rest.substr(0, size_t(end - rest.begin()));
  if (after_host.empty()) return port == *scheme_port;
  return after_host[0] == ':' && port_or_default(after_host.substr(1), *scheme_port) == port;
}

}  // namespace platform
