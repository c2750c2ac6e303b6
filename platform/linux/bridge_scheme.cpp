// Packaged pages, served from the Brotli streams compiled into the program at each request.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "bridge_internal.h"

namespace platform::linux_backend::bridge {
namespace {

// Frees the heap vector behind a GBytes once its last reference is dropped.
void free_bytes(gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
            std::vector<uint8_t> content) {
  // The vector moves to the heap so that its buffer outlives this function; the GBytes owns it
  // through free_bytes.
  auto* bytes = new std::vector<uint8_t>(std::move(content));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(), free_bytes, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Releases the references this function made.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// A plain answer rather than a failed load: WebKit would show an error page of its own, with scripts,
// at the address asked for.
void finish_plain(WebKitURISchemeRequest* request, int status, const char* reason) {
  const std::string_view text(reason);
  finish(request, status, reason, "text/plain; charset=utf-8",
         std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

std::optional<std::string> packaged_path(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  std::optional<std::string> path;
  const char* host = g_uri_get_host(uri);
  if (g_strcmp0(g_uri_get_scheme(uri), kScheme) == 0 && g_strcmp0(host, "localhost") == 0 &&
      g_uri_get_port(uri) == -1 && !g_uri_get_userinfo(uri) && g_str_has_prefix(g_uri_get_path(uri), "/")) {
    path = g_uri_get_path(uri);
  }
  g_uri_unref(uri);
  return path;
}

// A request from a view without bridge state, from a view whose application is gone, or for a path
// that is not packaged gets a plain 404.
void serve_packaged_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ViewState* state = view ? view_state(view) : nullptr;
  std::shared_ptr<AppImpl> impl = state ? state->app.lock() : nullptr;
  std::optional<std::string> path = packaged_path(webkit_uri_scheme_request_get_uri(request));
  const PackagedPage* page = impl && path ? App(impl).context().packaged_pages.find(*path) : nullptr;
  if (!page) return finish_plain(request, 404, "Not Found");

  // The page is known, but its content could not be produced, so the answer is a plain 500 rather
  // than a failed load.
  Result<std::vector<uint8_t>> content = App(impl).context().packaged_pages.serve(*path);
  if (!content) return finish_plain(request, 500, "Internal Server Error");
  // A page with no content type recorded is served as generic binary data.
  const std::string_view type = page->content_type.empty() ? "application/octet-stream" : page->content_type;
  finish(request, 200, "OK", type, std::move(content.value()));
}

}  // namespace platform::linux_backend::bridge
