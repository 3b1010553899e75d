// HTTP for the page, limited to the update manifest, and the address scopes
// shared with the URL opener.

#include <algorithm>

#include "app/shell/shell_internal.h"

namespace qb::shell {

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

// The page asks for one small manifest at a time; these bounds keep a hostile
// page or server from holding the window's thread or its memory.
constexpr std::size_t kMaxRequestsInFlight = 16;
constexpr std::size_t kMaxBodyBytes = std::size_t{4} << 20;
constexpr char kBodyTooLarge[] = "Response body larger than 4 MiB";
constexpr std::int64_t kMaxTimeoutMs = 3600000;
// A server that stops sending for this long ends the request, unless the
// page asks for another read time-out.
constexpr std::int64_t kDefaultReadTimeoutMs = 30000;
constexpr gsize kReadChunk = 64 * 1024;

// Headers the page may set.
constexpr const char* kAllowedHeaders[] = {"Accept", "Accept-Language", "Cache-Control", "If-Modified-Since",
                                           "If-None-Match"};
constexpr char kAllowedHeaderList[] = "Accept, Accept-Language, Cache-Control, If-Modified-Since and If-None-Match";

bool header_allowed(const std::string& name) {
  for (const char* allowed : kAllowedHeaders) {
    if (g_ascii_strcasecmp(name.c_str(), allowed) == 0) return true;
  }
  return false;
}

enum class Stop { none, connect_timeout, read_timeout };

// One request from its start to its answer. Exactly one asynchronous step
// (sending, or reading the next piece of the body) is pending at a time, and
// the answer is given from its completion; the timers only cancel.
struct Request {
  Shell* shell;
  std::int64_t id;
  ReplyPtr reply;
  SoupMessage* message;
  GCancellable* cancellable;
  GInputStream* body_stream = nullptr;
  std::string body;
  std::int64_t connect_ms = 0;
  std::int64_t read_ms = kDefaultReadTimeoutMs;
  guint connect_timer = 0;
  guint read_timer = 0;
  Stop stop = Stop::none;
};

void stop_timer(guint& timer) {
  if (timer) g_source_remove(timer);
  timer = 0;
}

gboolean connect_timed_out(gpointer data) {
  auto* r = static_cast<Request*>(data);
  r->connect_timer = 0;
  r->stop = Stop::connect_timeout;
  g_cancellable_cancel(r->cancellable);
  return G_SOURCE_REMOVE;
}

gboolean read_timed_out(gpointer data) {
  auto* r = static_cast<Request*>(data);
  r->read_timer = 0;
  r->stop = Stop::read_timeout;
  g_cancellable_cancel(r->cancellable);
  return G_SOURCE_REMOVE;
}

// Restarted whenever the server has sent something.
void restart_read_timer(Request* r) {
  stop_timer(r->read_timer);
  r->read_timer = g_timeout_add(static_cast<guint>(r->read_ms), read_timed_out, r);
}

// libsoup has no connection time-out of its own; once the request headers are
// written the connection (and its TLS handshake) is up, and from then on the
// wait is for the server's answer.
void headers_written(SoupMessage*, gpointer data) {
  auto* r = static_cast<Request*>(data);
  stop_timer(r->connect_timer);
  restart_read_timer(r);
}

Json response_headers(SoupMessage* message) {
  Json headers = Json::object();
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_message_get_response_headers(message));
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    gchar* lower = g_ascii_strdown(name, -1);
    std::string key = lower;
    g_free(lower);
    if (headers.contains(key)) {
      headers[key] = headers[key].get<std::string>() + ", " + value;
    } else {
      headers[key] = value;
    }
  }
  return headers;
}

// Ends the request after its answer has been given.
void release(Request* r) {
  g_signal_handlers_disconnect_by_data(r->message, r);
  stop_timer(r->connect_timer);
  stop_timer(r->read_timer);
  // The id may name a request of a newer page by now.
  if (auto it = r->shell->requests.find(r->id); it != r->shell->requests.end() && it->second == r->cancellable) {
    r->shell->requests.erase(it);
  }
  if (r->body_stream) g_object_unref(r->body_stream);
  g_object_unref(r->message);
  g_object_unref(r->cancellable);
  delete r;
}

void answer_body(Request* r) {
  const char* reason = soup_message_get_reason_phrase(r->message);
  r->reply->ok(Json{{"status", soup_message_get_status(r->message)},
                    {"statusText", reason ? reason : ""},
                    {"headers", response_headers(r->message)},
                    {"body", std::move(r->body)}});
  release(r);
}

void answer_failure(Request* r, GError* error) {
  if (r->stop == Stop::connect_timeout) {
    r->reply->error("Connection timed out after " + std::to_string(r->connect_ms) + " ms");
  } else if (r->stop == Stop::read_timeout) {
    r->reply->error("Read timed out after " + std::to_string(r->read_ms) + " ms");
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    r->reply->error("Request cancelled");
  } else {
    r->reply->error(error->message);
  }
  g_error_free(error);
  release(r);
}

void read_more(Request* r);

// The stream holds the body after content decoding, so the bound is on what
// the page would receive, not on what travelled: a small compressed answer
// cannot unpack into the program's memory.
void body_read(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GError* error = nullptr;
  GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
  if (!piece) return answer_failure(r, error);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(piece, &size));
  if (size == 0) {
    g_bytes_unref(piece);
    return answer_body(r);
  }
  if (r->body.size() + size > kMaxBodyBytes) {
    g_bytes_unref(piece);
    r->reply->error(kBodyTooLarge);
    // The rest of the body is never read: the connection goes with the request.
    g_cancellable_cancel(r->cancellable);
    return release(r);
  }
  // Grown by hand so that doubling never reserves past the limit.
  if (r->body.size() + size > r->body.capacity()) {
    r->body.reserve(std::min(kMaxBodyBytes, std::max(r->body.size() + size, 2 * r->body.capacity())));
  }
  r->body.append(bytes, size);
  g_bytes_unref(piece);
  restart_read_timer(r);
  read_more(r);
}

void read_more(Request* r) {
  // One byte past the limit is enough to know the body is too large.
  gsize want = std::min<gsize>(kReadChunk, kMaxBodyBytes - r->body.size() + 1);
  g_input_stream_read_bytes_async(r->body_stream, want, G_PRIORITY_DEFAULT, r->cancellable, body_read, r);
}

void request_sent(GObject* session, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GError* error = nullptr;
  r->body_stream = soup_session_send_finish(SOUP_SESSION(session), result, &error);
  if (!r->body_stream) return answer_failure(r, error);
  stop_timer(r->connect_timer);
  restart_read_timer(r);
  read_more(r);
}

SoupSession* new_session() {
#if QB_AUTOMATION
  // End-to-end tests put a local server in place of the update host: every
  // connection goes to it, and its certificate is the one trusted.
  const char* server = g_getenv("QB_E2E_UPDATE_SERVER");
  const char* ca = g_getenv("QB_E2E_UPDATE_CA");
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

bool header_text_ok(const std::string& s, bool is_name) {
  if (is_name && s.empty()) return false;
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
    if (is_name && (c <= ' ' || c == ':' || c >= 0x7f)) return false;
  }
  return true;
}

// Absent or null is `fallback`.
Result<std::int64_t> timeout_arg(std::string_view name, const nlohmann::json& args, const char* key,
                                 std::int64_t fallback) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_number_integer() || it->get<std::int64_t>() <= 0 || it->get<std::int64_t>() > kMaxTimeoutMs) {
    return fail(invalid_args(name, key, "expected milliseconds from 1 to 3600000"));
  }
  return it->get<std::int64_t>();
}

std::string check_header_names(std::string_view name, const nlohmann::json& headers) {
  if (!headers.is_object()) return {};
  for (const auto& [key, value] : headers.items()) {
    // A line break in a header would let the page write headers of its choosing.
    if (!value.is_string() || !header_text_ok(key, true) || !header_text_ok(value.get<std::string>(), false)) {
      return invalid_args(name, "headers", "expected header names and values without line breaks");
    }
    // The others would send the request to another site behind the same
    // address or change how its body is framed.
    if (!header_allowed(key)) {
      return invalid_args(name, "headers",
                          "the header " + Json(key).dump() + " is not allowed; allowed are " + kAllowedHeaderList);
    }
  }
  return {};
}

}  // namespace

void http_fetch(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto id = int_arg(name, args, "id");
  if (!id) return reply->error(id.error());
  auto url = string_arg(name, args, "url");
  if (!url) return reply->error(url.error());
  GUri* uri = url_in_scope(*url, "/quiltbox/latest.json");
  if (!uri) return reply->error(scope_refusal(*url));
  auto method = optional_string_arg(name, args, "method");
  auto headers = args.find("headers");
  auto connect = timeout_arg(name, args, "connectTimeout", 0);
  auto read = timeout_arg(name, args, "readTimeout", kDefaultReadTimeoutMs);
  std::string problem;
  if (!method) {
    problem = method.error();
  } else if (*method && **method != "GET") {
    problem = invalid_args(name, "method", "only GET is allowed");
  } else if (headers != args.end() && !headers->is_null() && !headers->is_object()) {
    problem = invalid_args(name, "headers", "expected an object of strings");
  } else if (!connect) {
    problem = connect.error();
  } else if (!read) {
    problem = read.error();
  } else if (shell.requests.contains(*id)) {
    problem = invalid_args(name, "id", "a request with this id is already running");
  } else if (headers != args.end()) {
    problem = check_header_names(name, *headers);
  }
  // Each request in flight costs the window's thread when it is cancelled.
  if (problem.empty() && shell.requests.size() >= kMaxRequestsInFlight) {
    problem = "Too many HTTP requests in flight: at most " + std::to_string(kMaxRequestsInFlight) + " at a time";
  }
  if (!problem.empty()) {
    g_uri_unref(uri);
    return reply->error(problem);
  }

  if (!shell.http) shell.http = new_session();
  SoupMessage* message = soup_message_new_from_uri("GET", uri);
  g_uri_unref(uri);
  soup_message_set_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  if (headers != args.end() && headers->is_object()) {
    SoupMessageHeaders* h = soup_message_get_request_headers(message);
    for (const auto& [key, value] : headers->items()) {
      soup_message_headers_replace(h, key.c_str(), value.get<std::string>().c_str());
    }
  }
  auto* r = new Request{&shell, *id, std::move(reply), message, g_cancellable_new()};
  shell.requests[*id] = r->cancellable;
  r->read_ms = *read;
  if (*connect > 0) {
    r->connect_ms = *connect;
    r->connect_timer = g_timeout_add(static_cast<guint>(r->connect_ms), connect_timed_out, r);
  }
  g_signal_connect(message, "wrote-headers", G_CALLBACK(headers_written), r);
  soup_session_send_async(shell.http, message, G_PRIORITY_DEFAULT, r->cancellable, request_sent, r);
}

void http_abort(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto id = int_arg(name, args, "id");
  if (!id) return reply->error(id.error());
  // A request that has already finished has nothing left to abort.
  if (auto it = shell.requests.find(*id); it != shell.requests.end()) g_cancellable_cancel(it->second);
  reply->ok(nullptr);
}

void cancel_http_requests(Shell& shell) {
  auto requests = std::move(shell.requests);
  shell.requests.clear();
  for (auto& [id, cancellable] : requests) g_cancellable_cancel(cancellable);
}

}  // namespace qb::shell
