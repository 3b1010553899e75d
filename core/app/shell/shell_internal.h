#pragma once

// Shared between the files of the GTK shell only; GTK and WebKit types are
// allowed here and nowhere in the core.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/page_paths.h"
#include "common/cancel.h"
#include "common/result.h"

namespace qb::shell {

inline constexpr char kPageOrigin[] = "qb://app";
inline constexpr char kVersion[] = QB_VERSION;
inline constexpr char kProductName[] = "QuiltBox";
inline constexpr char kIdentifier[] = "io.quiltbox.desktop";

using Json = nlohmann::ordered_json;

// Answers one bridge message exactly once, on the main thread. A reply that
// is dropped unanswered rejects the page's promise rather than leaving it
// pending forever.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // `json` is compact JSON text; the page decodes it.
  void ok_text(const std::string& json);
  void ok(const Json& value);
  void error(const std::string& message);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};
using ReplyPtr = std::shared_ptr<Reply>;

// The file names the page was given whose bytes are not UTF-8 (main thread only).
PagePaths& page_paths();

// A file drag from outside the program, between its first motion and its
// drop or departure.
struct DropState {
  bool active = false;
  bool have_paths = false;
  bool dropping = false;
  std::vector<std::string> paths;
  double x = 0, y = 0;
  guint leave_source = 0;
};

struct Shell {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  SoupSession* http = nullptr;
  // Page subscriptions per event name; the close guard depends on them.
  std::map<std::string, int> listeners;
  // HTTP requests in flight, by the page's request id, so the page can abort them.
  std::map<std::int64_t, GCancellable*> requests;
  // Core calls of this page still running, by the ids of the progress
  // channels the page made for them, so the page can cancel them.
  std::map<std::int64_t, std::shared_ptr<CancelToken>> running_calls;
  // Counts the documents the view has shown. A reloaded page numbers its
  // channels and requests afresh, so what belongs to the page before must
  // not reach the new one.
  std::uint64_t page = 0;
  // True while the view shows a page file served by the program with its
  // content policy; the bridge answers no other document.
  bool policy_document = false;
  DropState drop;
  bool automation = false;
  GtkApplication* app = nullptr;
  // The project named by the desktop or by a later start (only the newest),
  // kept until a page subscribes to them; a page that reloads before
  // subscribing still gets it, and one that has it does not get it again.
  std::vector<std::string> open_requests;
  // Message and file dialogs on the screen; each is laid out and run on the
  // window's thread, so the page may have only a few at a time.
  int open_dialogs = 0;
  // The one project whose preview folder the page's scheme serves, named by
  // the page's latest preview_file call, and the random part of the
  // addresses that reach it: a project asked about earlier, or never, has
  // no address at all.
  std::string preview_project;
  std::string preview_grant;
};

// ---- page files and origin (shell_scheme.cpp)
void register_page_scheme(Shell& shell);
// The address prefix under which the scheme serves `project`'s previews,
// making it the one project served.
std::string grant_previews(Shell& shell, const std::string& project);
// The address the window loads at start.
std::string page_start_uri();
// True for addresses of the page's own origin (and the development server in
// development builds); the bridge answers only such pages.
bool is_page_uri(const char* uri);
// True when the document the view has committed is a page file of the
// program's origin, answered with status 200 and the program's policy.
bool served_with_policy(WebKitWebView* view);

// ---- bridge (shell_bridge.cpp)
void install_bridge(Shell& shell);
// Delivers a window event to the page's subscribers, if it has any.
void emit_event(Shell& shell, const std::string& name, const Json& payload);
// The same, answering `delivered` once the page's listeners have run.
void emit_event(Shell& shell, const std::string& name, const Json& payload, ReplyPtr delivered);
bool has_listener(const Shell& shell, const std::string& name);
// call.cancel {"channel": id}: cancels the running core call of this page
// that reports on that channel; a call that has ended has nothing to cancel.
void call_cancel(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);

// ---- host services (shell_services.cpp, shell_http.cpp)
using HostService = void (*)(Shell& shell, const std::string& name, const nlohmann::json& args,
                             ReplyPtr reply);
// The permission set: the handler of a granted service, or null.
HostService find_granted_service(std::string_view name);
void http_fetch(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void http_abort(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
// Read-only queries about the application, the window, its monitors and its
// web view (shell_queries.cpp).
void app_shell_version(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void app_bundle_type(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void app_supports_multiple_windows(Shell& shell, const std::string& name, const nlohmann::json& args,
                                   ReplyPtr reply);
void window_outer_position(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_inner_position(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_outer_size(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_current_monitor(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_available_monitors(Shell& shell, const std::string& name, const nlohmann::json& args,
                               ReplyPtr reply);
void window_theme(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_is_minimized(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_is_fullscreen(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_is_focused(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_is_visible(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_is_decorated(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void window_is_resizable(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void webview_list(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void webview_position(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void webview_size(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void webview_toggle_devtools(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
// The event the page hears when the desktop's style turns light or dark:
// {"theme": "light" | "dark"}, as window.theme answers.
inline constexpr char kThemeChangedEvent[] = "theme-changed";
void watch_theme(Shell& shell);
// The window title, the recently used projects and the recovery files
// (shell_desktop.cpp).
void window_set_title(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void recent_add(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void recent_list(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void recovery_write(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void recovery_find(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
void recovery_discard(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply);
// recovery.write takes its argument text whole: a document may be far larger
// than other services' arguments, and it is parsed off the main thread.
inline constexpr char kRecoveryWrite[] = "recovery.write";
void recovery_write_text(Shell& shell, const std::string& name, std::string args, ReplyPtr reply);
// Cancels every HTTP request in flight; the page that made them is gone.
void cancel_http_requests(Shell& shell);
// The parsed address when `url` is exactly https://<update host><path>, else null.
GUri* url_in_scope(const std::string& url, std::string_view path);
std::string scope_refusal(const std::string& url);

// Argument readers for host services, failing with the same message form as
// the core's commands.
std::string invalid_args(std::string_view name, std::string_view key, std::string_view why);
Result<std::string> string_arg(std::string_view name, const nlohmann::json& args, const char* key);
Result<std::optional<std::string>> optional_string_arg(std::string_view name, const nlohmann::json& args,
                                                       const char* key);
Result<bool> bool_arg(std::string_view name, const nlohmann::json& args, const char* key, bool fallback);
Result<std::int64_t> int_arg(std::string_view name, const nlohmann::json& args, const char* key);

// ---- window (shell_window.cpp)
WebKitWebView* create_main_window(Shell& shell);
void destroy_main_window(Shell& shell);
// Native message dialog; `done` receives the index of the button pressed, or
// -1 when the dialog was closed without one.
// At most this many message and file dialogs are open at once.
inline constexpr int kMaxOpenDialogs = 4;
inline constexpr char kTooManyDialogs[] = "Too many dialogs open: at most 4 at a time";
// A message dialog shows at most this many lines and characters of its text,
// and its title at most kMaxTitleChars; the rest is cut off with an ellipsis.
inline constexpr std::size_t kMaxMessageLines = 40;
inline constexpr std::size_t kMaxMessageChars = 4000;
inline constexpr std::size_t kMaxTitleChars = 200;
// `text` cut to at most `lines` lines and `chars` characters (UTF-8
// characters, a broken sequence counting as one each byte), "…" marking a cut.
std::string shortened(std::string_view text, std::size_t lines, std::size_t chars);
void show_message_dialog(Shell& shell, const std::string& title, const std::string& text,
                         GtkMessageType type, const std::vector<std::string>& buttons,
                         std::function<void(int)> done);
void attach_file_drops(Shell& shell);
#if QB_AUTOMATION
// Lets a WebDriver session drive the program; it creates the window when the
// session asks for it.
void allow_automation(Shell& shell);
#endif

// ---- projects named from outside (shell_start.cpp)
// The event by which the page receives them: {"path": absolute path}.
inline constexpr char kOpenProjectEvent[] = "open-project";
// Hands the page every project waiting, if it has subscribed.
void deliver_open_requests(Shell& shell);

}  // namespace qb::shell
