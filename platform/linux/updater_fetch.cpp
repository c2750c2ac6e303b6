/*
 * Fetches update data with libcurl under fixed limits on size, time and speed, refusing any
 * address that is not https or http to a loopback host. fetch_text and fetch_to_file each wrap a
 * Consumer and call transfer. transfer checks the address, initialises curl once per process, sets
 * the options and any desktop manual proxy, and runs the request. on_body passes each chunk
 * through the size limit to the Consumer, using a Transfer that lives on transfer's stack for one
 * request. Only a complete transfer answered with status 200 succeeds.
 */
#include "updater_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gio/gio.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform::linux_backend::update {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kTextTimeoutSeconds = 60;
constexpr long kFileTimeoutSeconds = 3600;
// A transfer slower than this for this long has stalled.
constexpr long kLowSpeedBytesPerSecond = 1024;
// Together with the line above: under 1024 bytes a second for 60 seconds ends the transfer.
constexpr long kLowSpeedSeconds = 60;

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlText = std::unique_ptr<char, decltype(&curl_free)>;

// Receives the body as it arrives; false stops the transfer.
using Consumer = std::function<bool(std::string_view data, std::optional<uint64_t> total)>;

// call_once makes concurrent first transfers initialise the libraries exactly once, before any
// easy handle is made.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without its exit-time clean-up: that frees the per-thread state of every thread that used
    // OpenSSL, which a task-pool worker ending as the run ends frees again (the program then aborts
    // on Quit), and a download still under way at Quit would go on using what it freed.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

// An absent part or failing lookup gives an empty string; the text curl allocated is copied, then
// freed by CurlText.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return {};
  return CurlText(text, curl_free).get();
}

bool is_loopback_host(std::string host) {
  if (g_ascii_strcasecmp(host.c_str(), "localhost") == 0) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

// The environment's proxy variables are curl's own business; it reads them at each transfer.
bool environment_names_a_proxy() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::string proxy_address(GSettings* proxy_settings, const char* child_name, std::string_view scheme) {
  g_autoptr(GSettings) child = g_settings_get_child(proxy_settings, child_name);
  g_autofree gchar* host = g_settings_get_string(child, "host");
  int port = g_settings_get_int(child, "port");
  if (!host || !*host || port <= 0) return {};
  std::string host_text = host;
  if (host_text.find(':') != std::string::npos) host_text = "[" + host_text + "]";
  return std::string(scheme) + host_text + ":" + std::to_string(port);
}

// A manual proxy chosen in the desktop's settings, applied when the environment names none.
void apply_desktop_proxy(CURL* easy, const std::string& scheme) {
  if (environment_names_a_proxy()) return;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  // Looked up first because g_settings_new aborts on a schema that is not installed; a missing
  // schema leaves curl's own defaults.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  if (!schema) return;
  g_settings_schema_unref(schema);

  g_autoptr(GSettings) settings = g_settings_new("org.gnome.system.proxy");
  g_autofree gchar* mode = g_settings_get_string(settings, "mode");
  // Only the manual mode is applied; any other mode leaves the handle without a proxy setting.
  if (g_strcmp0(mode, "manual") != 0) return;

  std::string proxy = proxy_address(settings, scheme == "https" ? "https" : "http", "http://");
  // Without a proxy for the scheme, the SOCKS one is tried, as socks5h so names are resolved by
  // the proxy.
  if (proxy.empty()) proxy = proxy_address(settings, "socks", "socks5h://");
  if (proxy.empty()) return;

  std::string no_proxy;
  g_auto(GStrv) ignored = g_settings_get_strv(settings, "ignore-hosts");
  // Example: ignore-hosts ["localhost", "*.lan"] becomes "localhost,.lan".
  for (gchar** host = ignored; host && *host; ++host) {
    std::string_view entry = *host;
    if (entry.starts_with("*.")) entry.remove_prefix(1);  // curl matches ".example.com" as a suffix
    if (!no_proxy.empty()) no_proxy += ",";
    no_proxy += entry;
  }
  // curl copies string options, so these local strings may go once this returns.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
}

// Per-request state shared with on_body through CURLOPT_WRITEDATA; received counts every body byte
// so far, and too_large tells the size limit apart from a consumer that refused.
struct Transfer {
  CURL* easy = nullptr;
  uint64_t max_bytes = 0;
  uint64_t received = 0;
  bool too_large = false;
  const Consumer* consume = nullptr;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  transfer->received += length;
  // Returning a count other than length makes curl stop with a write error. Example: with a 1 MiB
  // limit and 16 KiB chunks, the 65th chunk brings received to 1064960, past 1048576.
  if (transfer->received > transfer->max_bytes) {
    transfer->too_large = true;
    return 0;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  // An encoded answer announces its encoded length, not that of the bytes handed on.
  curl_header* encoding = nullptr;
  bool encoded =
      curl_easy_header(transfer->easy, "Content-Encoding", 0, CURLH_HEADER, -1, &encoding) == CURLHE_OK;
  std::optional<uint64_t> total;
  // A total is reported only for a plain answer whose length was announced; announced stays -1
  // when it was not.
  if (announced >= 0 && !encoded) total = static_cast<uint64_t>(announced);
  return (*transfer->consume)(std::string_view(data, length), total) ? length : 0;
}

// The address's scheme when updates may come from it.
Result<std::string> allowed_scheme(const std::string& url) {
  // curl's own parser reads the address, so the scheme and host checked are those curl will use.
  Url parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return make_error("malformed address: " + url);
  }
  std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return scheme;
  // Plain http is accepted only to a loopback host; every other scheme is refused.
  if (scheme == "http" && is_loopback_host(url_part(parsed.get(), CURLUPART_HOST))) return scheme;
  return make_error("refused: updates come over https only: " + url);
}

Status transfer(const std::string& url, uint64_t max_bytes, long timeout_seconds, const Consumer& consume) {
  auto scheme = allowed_scheme(url);
  if (!scheme) return scheme.error();
  init_curl_once();
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return make_error("cannot start a download");

  Transfer state{easy.get(), max_bytes, 0, false, &consume};
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The first request may be http or https, but redirects may lead only to https.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // An HTTP error status fails the transfer instead of its body reaching the consumer.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // Keeps curl's timeouts from using signals, which a program with several threads needs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // Rejects an announced size over the limit before the body arrives; on_body enforces the limit
  // when no size was announced.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  // A server may encode an answer when the request names no encoding, so name those curl decodes;
  // the limits and the signature apply to the decoded bytes.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "korvenwyld-desktop-updater");
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  apply_desktop_proxy(handle, *scheme);

  CURLcode code = curl_easy_perform(handle);
  if (state.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return make_error(url + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  if (code != CURLE_OK) {
    return make_error(url + ": " + (error_text[0] ? error_text : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Any other status is refused, even one curl does not treat as a failure.
  if (status != 200) return make_error(url + ": the server answered " + std::to_string(status));
  return {};
}

}  // namespace

Status check_address(const std::string& url) {
  auto scheme = allowed_scheme(url);
  if (!scheme) return scheme.error();
  return {};
}

Result<std::string> fetch_text(const std::string& url, size_t max_bytes) {
  std::string body;
  Consumer append = [&body](std::string_view data, std::optional<uint64_t>) {
    body.append(data);
    return true;
  };
  if (auto fetched = transfer(url, max_bytes, kTextTimeoutSeconds, append); !fetched) return fetched.error();
  return body;
}

Status fetch_to_file(const std::string& url, const std::filesystem::path& file, uint64_t max_bytes,
                     const ChunkCallback& on_chunk) {
  // Created and truncated before any network use, so a failed transfer can leave part of the
  // download in the file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return make_error("cannot write " + file.string());
  Consumer write = [&out, &on_chunk](std::string_view data, std::optional<uint64_t> total) {
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // A failed write stops the transfer; the error then reported is curl's write error, not the
    // message below.
    if (!out) return false;
    if (on_chunk) on_chunk(data.size(), total);
    return true;
  };
  if (auto fetched = transfer(url, max_bytes, kFileTimeoutSeconds, write); !fetched) return fetched;
  // Closing flushes what is buffered; a failure there is reported like a failed open.
  out.close();
  if (!out) return make_error("cannot write " + file.string());
  return {};
}

}  // namespace platform::linux_backend::update
