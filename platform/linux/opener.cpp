#include <gio/gio.h>

#include <array>
#include <string>

#include "platform/services.h"

namespace platform::opener {
namespace {

constexpr std::array<const char*, 4> kSchemes = {"http", "https", "mailto", "tel"};

// An address of one of the four schemes, without spaces or control characters; web addresses need
// a host.
Status check_url(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return make_error("not a valid address: " + url);
  }
  g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
  bool allowed = false;
  for (const char* known : kSchemes) allowed = allowed || (scheme && g_ascii_strcasecmp(scheme, known) == 0);
  if (!allowed)
    return make_error("opening " + url + " is not allowed: only http, https, mailto and tel addresses");
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) return make_error("not a valid address: " + url);
  const bool web = g_ascii_strncasecmp(scheme, "http", 4) == 0;
  if (web && (!g_uri_get_host(uri) || !*g_uri_get_host(uri)))
    return make_error("not a valid address: " + url);
  return {};
}

}  // namespace

Status open_url(App&, std::string_view url) {
  const std::string text(url);
  Status valid = check_url(text);
  if (!valid) return valid;
  // The desktop's handler gets the address as one argument; no shell is involved.
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    return make_error("could not open " + text + ": " + (error ? error->message : "no handler"));
  }
  return {};
}

}  // namespace platform::opener
