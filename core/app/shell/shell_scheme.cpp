#include <cstring>

#include "app/shell/shell_internal.h"
#include "app/shell/shell_page_files.h"
#include "media/preview.h"
#include "storage/digest.h"
#include "storage/paths.h"

namespace qb::shell {
namespace {

// The bridge is a script message handler, not a network endpoint, so the page
// needs no connect source at all; its own files stay unreachable by fetch.
// WebAssembly may compile (the layout solver) while eval stays blocked.
constexpr char kContentPolicy[] =
    "default-src 'self'; connect-src 'none'; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval'";

// Every answer of the origin carries the policy, a missing file's too: a
// document without it would run inline script and eval while the bridge
// still listens to the view.
void finish_with_policy(WebKitURISchemeRequest* request, int status, const char* reason, const char* mime,
                        std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentPolicy);
  soup_message_headers_append(headers, "Content-Type", mime);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);

  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

constexpr char kNotFoundPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QuiltBox</title></head>\n"
    "<body><h1>Page not found</h1><p>QuiltBox has no page at this address.</p>\n"
    "<p><a href=\"/index.html\">Back to the editor</a></p></body></html>\n";

void finish_not_found(WebKitURISchemeRequest* request) {
  finish_with_policy(request, 404, "Not Found", "text/html", kNotFoundPage);
}

constexpr std::string_view kPreviewPrefix = "/previews/";

// A preview read on a worker, so the window never waits for the disk.
struct PreviewRead {
  WebKitURISchemeRequest* request;
  std::string project;
  std::string name;
  std::optional<std::vector<std::uint8_t>> bytes;
};

void read_preview_file(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* read = static_cast<PreviewRead*>(data);
  // The folder is opened as the core opens it (no link followed on the way
  // into Media), and the file relative to it without following a link.
  MediaFolder folder(read->project);
  if (auto dir = folder.previews(false); dir && *dir) {
    if (auto bytes = read_preview(**dir, read->name); bytes && *bytes) read->bytes = std::move(**bytes);
  }
  g_task_return_boolean(task, TRUE);
}

void preview_read_done(GObject*, GAsyncResult*, gpointer data) {
  auto* read = static_cast<PreviewRead*>(data);
  if (read->bytes) {
    finish_with_policy(read->request, 200, "OK", "image/png",
                       std::string(reinterpret_cast<const char*>(read->bytes->data()), read->bytes->size()));
  } else {
    finish_not_found(read->request);
  }
  g_object_unref(read->request);
  delete read;
}

// Answers /previews/GRANT/NAME: only the granted project's preview folder,
// only names a preview or rendition has; anything else is not found.
void serve_preview(const Shell& shell, WebKitURISchemeRequest* request, std::string_view rest) {
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || shell.preview_grant.empty()) return finish_not_found(request);
  const std::string_view grant = rest.substr(0, slash);
  const std::string_view name = rest.substr(slash + 1);
  if (grant != shell.preview_grant || !is_rendition_file_name(name)) return finish_not_found(request);
  auto* read = new PreviewRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), shell.preview_project,
                               std::string(name), std::nullopt};
  GTask* task = g_task_new(nullptr, nullptr, preview_read_done, read);
  g_task_set_task_data(task, read, nullptr);
  g_task_run_in_thread(task, read_preview_file);
  g_object_unref(task);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  std::string path = uri ? g_uri_get_path(uri) : "";
  bool ours = host && std::strcmp(host, "app") == 0;
  if (uri) g_uri_unref(uri);
  if (ours && path.starts_with(kPreviewPrefix)) {
    return serve_preview(*static_cast<const Shell*>(data), request, std::string_view(path).substr(kPreviewPrefix.size()));
  }
  if (path.empty() || path == "/") path = "/index.html";
  const PageFile* file = ours ? find_page_file(std::string_view(path).substr(1)) : nullptr;
  if (!file) return finish_not_found(request);

  auto bytes = page_file_contents(*file);
  if (!bytes) return finish_not_found(request);
  finish_with_policy(request, 200, "OK", file->mime, std::move(*bytes));
}

}  // namespace

void register_page_scheme(Shell& shell) {
  webkit_web_context_register_uri_scheme(shell.context, "qb", serve_page_file, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "qb");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qb");
}

std::string grant_previews(Shell& shell, const std::string& project) {
  if (shell.preview_grant.empty() || shell.preview_project != project) {
    gchar* grant = g_uuid_string_random();
    shell.preview_grant = grant;
    g_free(grant);
    shell.preview_project = project;
  }
  return std::string(kPageOrigin) + std::string(kPreviewPrefix) + shell.preview_grant + "/";
}

std::string page_start_uri() {
#if QB_DEV_SERVER
  return QB_DEV_SERVER_URL;
#else
  return std::string(kPageOrigin) + "/index.html";
#endif
}

bool served_with_policy(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!is_page_uri(uri)) return false;
#if QB_DEV_SERVER
  // The development server sends its own headers; only a development build loads it.
  if (std::string_view(uri).starts_with(QB_DEV_SERVER_URL)) return true;
#endif
  // The view does not hand back the headers of a custom scheme's answer, but
  // every answer of the origin leaves serve_page_file with the policy, and
  // only a page file's has status 200. The web view's own pages (an error
  // page, alternate text) carry no status at all.
  WebKitWebResource* main = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
  return response && webkit_uri_response_get_status_code(response) == 200 &&
         is_page_uri(webkit_uri_response_get_uri(response));
}

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string own = std::string(kPageOrigin) + "/";
  if (u.starts_with(own)) return true;
#if QB_DEV_SERVER
  if (u.starts_with(QB_DEV_SERVER_URL)) return true;
#endif
  return false;
}

}  // namespace qb::shell
