/*
 * Parses semantic-version text and orders versions by precedence. parse takes build metadata after
 * the first '+', then a pre-release after the first '-' of what remains, checking each
 * dot-separated identifier, and needs exactly three numeric core parts. Comparison goes major,
 * minor, patch, then pre-release, and never reads build.
 */
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "platform/context.h"

namespace platform {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Always yields at least one part; "1..2" gives "1", "", "2", and the empty part then fails
// is_digits or is_identifier.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot; (dot = s.find('.', start)) != std::string_view::npos; start = dot + 1) {
    parts.push_back(s.substr(start, dot - start));
  }
  parts.push_back(s.substr(start));
  return parts;
}

// A numeric part: digits without a leading zero (except "0" itself), within 64 bits.
bool parse_number(std::string_view s, uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  // A value above UINT64_MAX makes from_chars report out of range, so the part is rejected.
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size();
}

// Numeric identifiers compare as numbers and sort below alphanumeric ones, which compare as bytes.
std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_numeric = is_digits(a), b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    // With equal lengths, comparing the digit strings as bytes gives the numeric order, for
    // example "10" below "99".
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

std::weak_ordering compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return std::weak_ordering::equivalent;
  if (a.empty()) return std::weak_ordering::greater;  // a release sorts above its pre-releases
  if (b.empty()) return std::weak_ordering::less;
  auto as = split_dots(a), bs = split_dots(b);
  for (size_t i = 0; i < std::min(as.size(), bs.size()); ++i) {
    if (auto order = compare_identifier(as[i], bs[i]); order != 0) return order;
  }
  // All shared identifiers are equal, so the longer list sorts higher: "alpha" below "alpha.1".
  return as.size() <=> bs.size();
}

Error invalid(std::string_view text, std::string_view reason) {
  return make_error("invalid version \"" + std::string(text) + "\": " + std::string(reason));
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  // The '+' is split off first because build metadata may itself hold '-': "1.0.0+x-y" keeps "x-y"
  // as build and has no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    for (auto part : split_dots(version.build)) {
      if (!is_identifier(part)) return invalid(text, "malformed build metadata");
    }
  }
  // Only the text before '+' is searched, so later dashes stay inside the pre-release:
  // "1.0.0-rc-1" gives pre-release "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    for (auto part : split_dots(version.pre_release)) {
      if (!is_identifier(part)) return invalid(text, "malformed pre-release");
      if (is_digits(part) && part.size() > 1 && part[0] == '0') {
        return invalid(text, "leading zero in a numeric pre-release identifier");
      }
    }
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return invalid(text, "expected MAJOR.MINOR.PATCH");
  if (!parse_number(core[0], version.major) || !parse_number(core[1], version.minor) ||
      !parse_number(core[2], version.patch)) {
    return invalid(text, "each of MAJOR, MINOR and PATCH must be a number without leading zeros");
  }
  return version;
}

std::weak_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto order = major <=> other.major; order != 0) return order;
  if (auto order = minor <=> other.minor; order != 0) return order;
  if (auto order = patch <=> other.patch; order != 0) return order;
  return compare_pre_release(pre_release, other.pre_release);
}

// Equality follows precedence, so versions differing only in build compare equal.
bool SemVer::operator==(const SemVer& other) const { return (*this <=> other) == 0; }

}  // namespace platform
