// Packaged pages, served from the Brotli streams compiled into the program at each request.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "bridge_internal.h"

namespace platform::linux_backend::bridge {
namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void free_bytes(gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }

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

void serve_packaged_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ViewState* state = view ? view_state(view) : nullptr;
  std::shared_ptr<AppImpl> impl = state ? state->app.lock() : nullptr;
  std::optional<std::string> path = packaged_path(uri);
  if (!impl || !path) return finish_not_found(request, "not found: " + uri);

  const App app(impl);
  const PackagedPages& pages = app.context().packaged_pages;
  const PackagedPage* page = pages.find(*path);
  if (!page) return finish_not_found(request, "not found: " + uri);
  Result<std::vector<uint8_t>> content = pages.serve(*path);
  if (!content) return finish_not_found(request, content.error().message);

  auto* bytes = new std::vector<uint8_t>(std::move(content.value()));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(), free_bytes, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  const std::string type =
      page->content_type.empty() ? "application/octet-stream" : std::string(page->content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace platform::linux_backend::bridge
