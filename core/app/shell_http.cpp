// HTTP for the page, limited to the update manifest, and the address scopes
// shared with the URL opener.


#include "app/shell_internal.h"

namespace qb::shell {

// Returns a parsed address that the caller must unref, or null when the text is refused or does
// not parse. Scheme and host compare without case, the path exactly. With path
// "/quiltbox/latest.json", an explicit :443 passes like no port at all, while :8443, a user name
// or a query is refused.
GUri* url_in_scope(const std::string& url, std::string_view path) {
  // Compared in encoded form, so an escaped path cannot pass for another one;
  // the request is then built from this same parsed address. The parser sees
  // the text only up to a NUL, so an address holding one is not the one checked.
  if (url.find('\0') != std::string::npos) return nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return nullptr;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const char* p = g_uri_get_path(uri);
  int port = g_uri_get_port(uri);
  bool ok = scheme && g_ascii_strcasecmp(scheme, "https") == 0 && !g_uri_get_userinfo(uri) && host &&
            g_ascii_strcasecmp(host, QB_UPDATE_HOST) == 0 && (port == -1 || port == 443) && p &&
            std::string_view(p) == path && !g_uri_get_query(uri) && !g_uri_get_fragment(uri);
  if (!ok) {
    g_uri_unref(uri);
    return nullptr;
  }
  return uri;
}

std::string scope_refusal(const std::string& url) {
  return "url not allowed on the configured scope: " + url;
}

namespace {

// One fetch in flight. http_fetch allocates it and request_done deletes it; until then it holds
// the references to message and cancellable. The shell's requests map borrows the cancellable
// pointer without a reference of its own.
struct Request {
  Shell* shell;
  std::int64_t id;
  ReplyPtr reply;
  SoupMessage* message;
  GCancellable* cancellable;
  std::int64_t connect_ms = 0;
  guint connect_timer = 0;
  bool timed_out = false;
};

// Clearing the id makes repeated calls harmless: both headers_written and request_done come
// through here.
void stop_connect_timer(Request* r) {
  if (r->connect_timer) g_source_remove(r->connect_timer);
  r->connect_timer = 0;
}

// libsoup has no connection time-out of its own; once the request headers are
// written the connection (and its TLS handshake) is up.
void headers_written(SoupMessage*, gpointer data) { stop_connect_timer(static_cast<Request*>(data)); }

gboolean connect_timed_out(gpointer data) {
  auto* r = static_cast<Request*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so the id is cleared first; otherwise request_done
  // would remove a source that no longer exists.
  r->connect_timer = 0;
  // Cancelling looks the same to libsoup whether it comes from here or from http_abort; this flag
  // lets request_done tell the two apart. The reply and the clean-up are left to request_done.
  r->timed_out = true;
  g_cancellable_cancel(r->cancellable);
  return G_SOURCE_REMOVE;
}

// Success, failure and cancellation all end here, and this is where a started request is answered
// and freed.
void request_done(GObject* session, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(session), result, &error);
  // The timer's data is r, so it must be gone before r is deleted. It can still be running when
  // the request failed before its headers were written.
  stop_connect_timer(r);
  // The id may name a request of a newer page by now.
  if (auto it = r->shell->requests.find(r->id); it != r->shell->requests.end() && it->second == r->cancellable) {
    // Comparing pointers is enough to recognise our own entry: r still holds its reference, so no
    // newer cancellable can have the same address.
    r->shell->requests.erase(it);
  }
  // A null body means the transfer itself failed. An HTTP error status such as 404 still has a
  // body and is answered through ok with its status.
  if (!body) {
    if (r->timed_out) {
      r->reply->error("Connection timed out after " + std::to_string(r->connect_ms) + " ms");
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      r->reply->error("Request cancelled");
    } else {
      r->reply->error(error->message);
    }
    g_error_free(error);
  } else {
    Json headers = Json::object();
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, soup_message_get_response_headers(r->message));
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      // Names are lowercased so repeats merge whatever their case: "Vary: A" and "vary: B" become
      // "vary" with "A, B".
      gchar* lower = g_ascii_strdown(name, -1);
      std::string key = lower;
      g_free(lower);
      if (headers.contains(key)) {
        headers[key] = headers[key].get<std::string>() + ", " + value;
      } else {
        headers[key] = value;
      }
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
    const char* reason = soup_message_get_reason_phrase(r->message);
    r->reply->ok(Json{{"status", soup_message_get_status(r->message)},
                      {"statusText", reason ? reason : ""},
                      {"headers", headers},
                      {"body", std::string(bytes ? bytes : "", size)}});
    g_bytes_unref(body);
  }
  g_object_unref(r->message);
  g_object_unref(r->cancellable);
  delete r;
}

SoupSession* new_session() {
#if QB_AUTOMATION
  // End-to-end tests put a local server in place of the update host: every
  // connection goes to it, and its certificate is the one trusted.
  const char* server = g_getenv("QB_E2E_UPDATE_SERVER");
  const char* ca = g_getenv("QB_E2E_UPDATE_CA");
  // Both variables must be set; with just one, the ordinary session below is used.
  if (server && ca) {
    GSocketConnectable* address = g_network_address_parse(server, 443, nullptr);
    GTlsDatabase* trusted = g_tls_file_database_new(ca, nullptr);
    SoupSession* session = soup_session_new_with_options("user-agent", "QuiltBox/" QB_VERSION, "remote-connectable",
                                                         address, "tls-database", trusted, nullptr);
    if (address) g_object_unref(address);
    if (trusted) g_object_unref(trusted);
    return session;
  }
#endif
  return soup_session_new_with_options("user-agent", "QuiltBox/" QB_VERSION, nullptr);
}

// Names must be non-empty and use bytes 0x21 to 0x7e without a colon. Values may be empty and may
// hold spaces or non-ASCII bytes.
bool header_text_ok(const std::string& s, bool is_name) {
  if (is_name && s.empty()) return false;
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
    if (is_name && (c <= ' ' || c == ':' || c >= 0x7f)) return false;
  }
  return true;
}

}  // namespace

// Checks all arguments before any libsoup object exists. Each refusal answers the reply at once;
// an accepted request is answered later by request_done.
void http_fetch(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto id = int_arg(name, args, "id");
  if (!id) return reply->error(id.error());
  auto url = string_arg(name, args, "url");
  if (!url) return reply->error(url.error());
  GUri* uri = url_in_scope(*url, "/quiltbox/latest.json");
  if (!uri) return reply->error(scope_refusal(*url));
  auto method = optional_string_arg(name, args, "method");
  auto headers = args.find("headers");
  auto connect = args.find("connectTimeout");
  // From here uri is owned, so later failures are collected in problem and leave through the one
  // exit that unrefs it.
  std::string problem;
  if (!method) {
    problem = method.error();
  } else if (*method && **method != "GET") {
    problem = invalid_args(name, "method", "only GET is allowed");
  } else if (headers != args.end() && !headers->is_null() && !headers->is_object()) {
    problem = invalid_args(name, "headers", "expected an object of strings");
  } else if (connect != args.end() && !connect->is_null() &&
             (!connect->is_number_integer() || connect->get<std::int64_t>() <= 0 ||
              connect->get<std::int64_t>() > 3600000)) {
    problem = invalid_args(name, "connectTimeout", "expected milliseconds from 1 to 3600000");
  } else if (shell.requests.contains(*id)) {
    problem = invalid_args(name, "id", "a request with this id is already running");
  }
  // A null "headers" passes the checks above and counts as absent, hence the second test for an
  // object.
  if (problem.empty() && headers != args.end() && headers->is_object()) {
    for (const auto& [key, value] : headers->items()) {
      // A line break in a header would let the page write headers of its choosing.
      if (!value.is_string() || !header_text_ok(key, true) || !header_text_ok(value.get<std::string>(), false)) {
        problem = invalid_args(name, "headers", "expected header names and values without line breaks");
        break;
      }
    }
  }
  if (!problem.empty()) {
    g_uri_unref(uri);
    return reply->error(problem);
  }

  if (!shell.http) shell.http = new_session();
  SoupMessage* message = soup_message_new_from_uri("GET", uri);
  g_uri_unref(uri);
  // Only the first address was checked by url_in_scope, so a redirect is not followed; the page
  // gets the 3xx response itself.
  soup_message_set_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  if (headers != args.end() && headers->is_object()) {
    SoupMessageHeaders* h = soup_message_get_request_headers(message);
    for (const auto& [key, value] : headers->items()) {
      soup_message_headers_replace(h, key.c_str(), value.get<std::string>().c_str());
    }
  }
  auto* r = new Request{&shell, *id, std::move(reply), message, g_cancellable_new()};
  shell.requests[*id] = r->cancellable;
  if (connect != args.end() && connect->is_number_integer()) {
    r->connect_ms = connect->get<std::int64_t>();
    // The time runs from here until the request headers are written, so it also covers name
    // lookup. The upper limit of 3600000 checked above fits a guint.
    r->connect_timer = g_timeout_add(static_cast<guint>(r->connect_ms), connect_timed_out, r);
    g_signal_connect(message, "wrote-headers", G_CALLBACK(headers_written), r);
  }
  soup_session_send_and_read_async(shell.http, message, G_PRIORITY_DEFAULT, r->cancellable, request_done, r);
}

// This reply only confirms the abort; the fetch's own reply follows from request_done as "Request
// cancelled". Until then the id stays taken.
void http_abort(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto id = int_arg(name, args, "id");
  if (!id) return reply->error(id.error());
  // A request that has already finished has nothing left to abort.
  if (auto it = shell.requests.find(*id); it != shell.requests.end()) g_cancellable_cancel(it->second);
  reply->ok(nullptr);
}

// Emptying the map first lets a new page reuse the ids at once, while the old requests still
// finish through request_done.
void cancel_http_requests(Shell& shell) {
  auto requests = std::move(shell.requests);
  shell.requests.clear();
  for (auto& [id, cancellable] : requests) g_cancellable_cancel(cancellable);
}

}  // namespace qb::shell
