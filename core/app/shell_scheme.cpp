#include <cstring>

#include "app/shell_internal.h"
#include "app/shell_page_files.h"

namespace qb::shell {
namespace {

// The bridge is a script message handler, not a network endpoint, so the page
// needs no connect source at all; its own files stay unreachable by fetch.
// WebAssembly may compile (the layout solver) while eval stays blocked.
constexpr char kContentPolicy[] =
    "default-src 'self'; connect-src 'none'; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval'";

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page file: %s",
                              webkit_uri_scheme_request_get_uri(request));
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  // Copied, since the text belongs to `uri`, which is released just below; the host is compared
  // before that release for the same reason.
  std::string path = uri ? g_uri_get_path(uri) : "";
  bool ours = host && std::strcmp(host, "app") == 0;
  if (uri) g_uri_unref(uri);
  if (path.empty() || path == "/") path = "/index.html";
  // Drops the leading slash, so /index.html looks up index.html. The path is never empty here,
  // which keeps substr(1) in range. Percent escapes reach the lookup undecoded because of
  // G_URI_FLAGS_ENCODED.
  const PageFile* file = ours ? find_page_file(std::string_view(path).substr(1)) : nullptr;
  if (!file) return finish_not_found(request);

  auto bytes = page_file_contents(*file);
  if (!bytes) return finish_not_found(request);
  // The bytes object points into this heap string instead of copying it. The stream keeps its own
  // reference, so the string must outlive this function; the free callback deletes it with the
  // last reference.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file->mime);
  // The response takes ownership of the headers, which is why they are missing from the releases
  // at the end.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentPolicy);
  soup_message_headers_append(headers, "Content-Type", file->mime);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);

  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "qb", serve_page_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "qb");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qb");
}

std::string page_start_uri() {
#if QB_DEV_SERVER
  return QB_DEV_SERVER_URL;
#else
  return std::string(kPageOrigin) + "/index.html";
#endif
}

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  // The added slash ends the host name, so a host that merely begins with the same text does not
  // match.
  std::string own = std::string(kPageOrigin) + "/";
  if (u.starts_with(own)) return true;
#if QB_DEV_SERVER
  if (u.starts_with(QB_DEV_SERVER_URL)) return true;
#endif
  return false;
}

}  // namespace qb::shell
