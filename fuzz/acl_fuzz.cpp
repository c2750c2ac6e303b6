// Admission checks and address matching on arbitrary keys, window labels and addresses: never a
// crash, and every answer equal to a plain reference written from the grant tables.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <vector>

#include "context/expected_grants.h"
#include "context/inner.h"

namespace {

// Built on first use and shared by every input, so each run is checked against the same grant
// tables and web origin.
const platform::AppContext& context() {
  static const platform::AppContext built = *korvenwyld::inner(korvenwyld::packaged_pages());
  return built;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Gives the port as a number to compare. Empty digits give the scheme's default: 443 for https, 80
// otherwise. Leading zeros are skipped, so "00080" equals 80. More than five significant digits
// give -1, so "123456" equals no port that the origin form accepts.
long port_number(const std::string& scheme, const std::string& digits) {
  if (digits.empty()) return scheme == "https" ? 443 : 80;
  size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  return digits.size() - first > 5 ? -1 : std::atol(digits.c_str() + first);
}

// The web host: the configured scheme, host and port (the scheme's default when none is given),
// with any path, query and fragment; no spaces or control characters before the path, since what
// follows the authority cannot change the origin.
bool on_web_host(const std::string& url) {
  static const std::regex origin_form(R"(([a-z]+)://([a-z0-9.-]+)(?::([0-9]+))?)");
  static const std::regex address_form(R"(([A-Za-z]+)://([A-Za-z0-9.-]+)(?::([0-9]*))?([/?#][\s\S]*)?)");
  // The authority ends at the first '/', '?' or '#' after "://", or at the end when there is none.
  // A space, control byte or DEL before that point refuses the address outright.
  const size_t scheme_end = url.find("://");
  const size_t path = scheme_end == std::string::npos ? url.size() : url.find_first_of("/?#", scheme_end + 3);
  const auto origin_end = url.begin() + static_cast<std::ptrdiff_t>(std::min(path, url.size()));
  if (std::any_of(url.begin(), origin_end,
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return false;
  }
  std::smatch origin, address;
  const std::string& web_origin = context().config.web_origin;
  // The configured origin has to fit the lower-case form, with an optional port. Otherwise no
  // address counts as the web host.
  if (!std::regex_match(web_origin, origin, origin_form) || !std::regex_match(url, address, address_form)) {
    return false;
  }
  std::string scheme = lower(address[1]);
  return scheme == origin[1].str() && lower(address[2]) == origin[2].str() &&
         port_number(scheme, address[3]) == port_number(origin[1], origin[3]);
}

// Glob matching by the textbook table: matched[i][j] when pattern[0, i) matches text[0, j).
bool reference_glob(const std::string& pattern, const std::string& text) {
  // A '*' takes the cell above (an empty run) or the cell to its left (one more character). For
  // "a*" against "ab": [1][1] is true, [2][1] copies it from above, and [2][2] copies it from the
  // left.
  std::vector<std::vector<bool>> matched(pattern.size() + 1, std::vector<bool>(text.size() + 1, false));
  matched[0][0] = true;
  for (size_t i = 1; i <= pattern.size(); ++i) {
    for (size_t j = 0; j <= text.size(); ++j) {
      char p = pattern[i - 1];
      if (p == '*') {
        matched[i][j] = matched[i - 1][j] || (j > 0 && matched[i][j - 1]);
      } else if (j > 0) {
        matched[i][j] = matched[i - 1][j - 1] && (p == '?' || p == text[j - 1]);
      }
    }
  }
  return matched[pattern.size()][text.size()];
}

std::string pick_key(FuzzedDataProvider& input) {
  static const std::vector<std::string> keys = [] {
    std::set<std::string> granted = expected::granted_keys();
    std::vector<std::string> out(granted.begin(), granted.end());
    out.insert(out.end(), {"capture-selection", "plugin:dialog|message", "plugin:window|set_size"});
    return out;
  }();
  // On a false bool the key is arbitrary text. Otherwise it is a granted key or one of three extra
  // names, sometimes with one byte overwritten to try near misses.
  if (!input.ConsumeBool()) return input.ConsumeRandomLengthString(64);
  std::string key = keys[input.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)];
  if (input.ConsumeBool() && !key.empty()) {  // a near miss: one byte changed
    key[input.ConsumeIntegralInRange<size_t>(0, key.size() - 1)] = input.ConsumeIntegral<char>();
  }
  return key;
}

std::string pick_window(FuzzedDataProvider& input) {
  static const char* windows[] = {"main", "capture", "now-pill", "settings"};
  // Either one of four known labels or up to 16 arbitrary bytes.
  if (input.ConsumeBool()) return windows[input.ConsumeIntegralInRange<size_t>(0, std::size(windows) - 1)];
  return input.ConsumeRandomLengthString(16);
}

std::string pick_url(FuzzedDataProvider& input) {
  const std::string& origin = context().config.web_origin;
  // There are four shapes: the origin with a random tail; the origin wrapped in random text; the
  // origin plus "/" with bytes inserted anywhere, even inside the scheme or host; or wholly random
  // text.
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return origin + input.ConsumeRandomLengthString(64);
    case 1:
      return input.ConsumeRandomLengthString(16) + origin + input.ConsumeRandomLengthString(16);
    case 2: {
      std::string url = origin + "/";
      url.insert(input.ConsumeIntegralInRange<size_t>(0, url.size()), input.ConsumeRandomLengthString(8));
      return url;
    }
    default:
      return input.ConsumeRandomLengthString(128);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::string key = pick_key(input);
  std::string window = pick_window(input);
  bool packaged = input.ConsumeBool();
  std::string url = pick_url(input);

  // The verdict must equal the reference. For the reference, the origin kind comes from the
  // packaged flag first, then from on_web_host.
  platform::Status admitted = context().acl.admit(key, window, window, {packaged, url});
  auto kind = packaged           ? expected::Origin::Packaged
              : on_web_host(url) ? expected::Origin::WebHost
                                 : expected::Origin::Elsewhere;
  if (admitted.ok() != expected::admitted(key, window, kind)) std::abort();
  // A refusal must carry exactly this text.
  if (!admitted.ok() && admitted.error().message != "Command " + key + " not allowed by ACL") std::abort();

  std::string pattern = input.ConsumeRandomLengthString(24);
  std::string text = input.ConsumeRandomLengthString(24);
  if (platform::glob_matches(pattern, text) != reference_glob(pattern, text)) std::abort();

  auto parsed = platform::UrlPattern::parse(pattern + text);
  // Parsing gets the joined strings, and a parsed pattern is matched against the address only to
  // run it. Its answer is not checked.
  if (parsed.ok()) parsed->matches(url);
  return 0;
}
