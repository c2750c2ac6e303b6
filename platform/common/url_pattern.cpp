// The one URL pattern the grants need: an http(s) origin followed by "/*". Addresses are matched
// as the URL standard canonicalises them (scheme and host in lower case, a default port written
// out or left away); anything unusual in an address is no match rather than a guess.
#include <algorithm>
#include <charconv>
#include <string>

#include "ascii_case.h"
#include "platform/acl.h"

namespace platform {
namespace {

struct Authority {
  std::string host;  // lower case
  std::optional<uint16_t> port;
};

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// "host" or "host:port" with a plain DNS name or IPv4 address; no user part, no IPv6 literal.
std::optional<Authority> parse_authority(std::string_view text) {
  size_t colon = text.find(':');
  std::string_view host = text.substr(0, colon);
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) return std::nullopt;
  Authority authority{ascii_lower(host), std::nullopt};
  if (colon == std::string_view::npos) return authority;
  std::string_view port = text.substr(colon + 1);
  if (port.empty()) return authority;  // "host:" names no port
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  size_t first = std::min(port.find_first_not_of('0'), port.size() - 1);  // leading zeros are allowed
  unsigned value = 0;
  auto [end, error] = std::from_chars(port.data() + first, port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  authority.port = static_cast<uint16_t>(value);
  return authority;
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
  auto port = default_port(pattern.scheme);
  if (!port) return invalid("only http and https are supported");
  std::string_view rest = source.substr(separator + 3);
  size_t path_start = std::min(rest.find('/'), rest.size());
  std::string_view path = rest.substr(path_start);
  if (path != "" && path != "/" && path != "/*") return invalid("only any path (\"/*\") is supported");
  auto authority = parse_authority(rest.substr(0, path_start));
  if (!authority) return invalid("expected a host name and an optional port, without a user part");
  pattern.host = authority->host;
  pattern.port = authority->port.value_or(*port);
  return pattern;
}

bool UrlPattern::matches(std::string_view url) const {
  auto scheme_port = default_port(scheme);
  if (!scheme_port) return false;  // not a parsed pattern
  auto odd = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; };
  if (std::any_of(url.begin(), url.end(), odd)) return false;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || ascii_lower(url.substr(0, colon)) != scheme) return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  auto authority = parse_authority(rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size())));
  return authority && authority->host == host && authority->port.value_or(*scheme_port) == port;
}

}  // namespace platform
