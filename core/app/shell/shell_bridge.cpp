// The bridge: each page message is {cmd, args, channels}. A name with a dot is
// a host service, checked against the permission set; any other name goes to
// the core's dispatcher. Answers travel back as JSON text or a message.

#include <algorithm>
#include <exception>
#include <set>

#include "app/dispatch.h"
#include "app/dispatch_args.h"
#include "app/shell/shell_internal.h"

namespace qb::shell {

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

Reply::~Reply() {
  if (!answered_) error("The desktop shell dropped the call without an answer.");
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void Reply::ok_text(const std::string& json) {
  if (answered_) return;
  answered_ = true;
  JSCValue* value = jsc_value_new_string(context_, json.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

void Reply::ok(const Json& value) {
  ok_text(page_paths().to_page(value).dump(-1, ' ', false, Json::error_handler_t::replace));
}

PagePaths& page_paths() {
  static PagePaths paths;
  return paths;
}

void Reply::error(const std::string& message) {
  if (answered_) return;
  answered_ = true;
  webkit_script_message_reply_return_error_message(reply_, message.c_str());
}

namespace {

// Page-side hooks, defined by the bridge module; absent before it loads.
std::string host_call(std::string_view hook, const std::string& first, const std::string& json_text) {
  return "globalThis.__qbHost&&globalThis.__qbHost." + std::string(hook) + "(" + first + "," +
         Json(json_text).dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// ---- progress channels

// The page a call came from, taken on the main thread when the call arrives;
// argument decoding may then run on a worker.
struct CallOrigin {
  GWeakRef view;
  Shell* shell;
  std::uint64_t page;
  explicit CallOrigin(Shell& s) : shell(&s), page(s.page) { g_weak_ref_init(&view, s.view); }
  ~CallOrigin() { g_weak_ref_clear(&view); }
  CallOrigin(const CallOrigin&) = delete;
  CallOrigin& operator=(const CallOrigin&) = delete;
};

struct Delivery {
  WebKitWebView* view;  // owned reference
  Shell* shell;
  std::uint64_t page;
  std::string script;
};

gboolean deliver(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  if (d->shell->page == d->page) evaluate(d->view, d->script);
  g_object_unref(d->view);
  delete d;
  return G_SOURCE_REMOVE;
}

// Sends run on worker threads; each message is posted to the main loop, whose
// idle queue keeps them in the order they were sent.
ChannelSend channel_sender(std::shared_ptr<CallOrigin> origin, std::int64_t id) {
  return [origin, id](const std::string& message) -> Result<void> {
    auto* v = static_cast<WebKitWebView*>(g_weak_ref_get(&origin->view));
    if (!v) return fail("the window has been closed");
    g_main_context_invoke(nullptr, deliver,
                          new Delivery{v, origin->shell, origin->page, host_call("channel", std::to_string(id), message)});
    return {};
  };
}

// Accepts only {"__channel":N} where N is one of the channels the page created
// for this very call, each at most once. Touches nothing of the shell, so it
// may run on any thread.
ChannelResolver channel_resolver(Shell& shell, const std::vector<std::int64_t>& offered) {
  auto origin = std::make_shared<CallOrigin>(shell);
  auto used = std::make_shared<std::set<std::int64_t>>();
  return [origin, offered, used](const nlohmann::json& handle) -> Result<ChannelSend> {
    constexpr char kWhy[] = "expected a progress channel created for this call";
    if (!handle.is_object() || handle.size() != 1 || !handle.contains("__channel")) return fail(kWhy);
    const auto& id_value = handle["__channel"];
    if (!id_value.is_number_integer()) return fail(kWhy);
    auto id = id_value.get<std::int64_t>();
    if (std::find(offered.begin(), offered.end(), id) == offered.end() || !used->insert(id).second) {
      return fail(kWhy);
    }
    return channel_sender(origin, id);
  };
}

// ---- core commands on the worker pool

// Argument text up to this size is decoded on the main thread, so immediate
// commands answer at once; a larger text (a whole project travels in it) is
// parsed on a worker, where it cannot hold the window.
constexpr std::size_t kDecodeOnMainThreadBytes = std::size_t{256} << 10;

struct Work {
  ReplyPtr reply;
  // Set when the call was decoded on the main thread.
  std::optional<PreparedCall> call;
  // Otherwise the call as it arrived, decoded by the worker.
  std::string command;
  std::string args;
  ChannelResolver channels;
  // The page's names for files that are not UTF-8, when it has any.
  PagePaths paths;
  Result<std::string> result = fail("");
  // For a preview file, the scheme address its name is answered under.
  std::string address_prefix;
  // Set by call.cancel through the page's channels for this call.
  std::shared_ptr<CancelToken> cancel;
  Shell* shell = nullptr;
  std::uint64_t page = 0;
  std::vector<std::int64_t> channel_ids;
};

void run_work(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* work = static_cast<Work*>(data);
  std::string prefix;
  try {
    if (!work->call) {
      auto prepared = prepare_page_call(work->command, work->args, work->channels, work->paths);
      // The text is no longer needed while the operation runs.
      std::string().swap(work->args);
      if (!prepared) {
        work->result = fail(prepared.error());
      } else if (prepared->immediate) {
        work->result = std::move(*prepared->immediate);
      } else {
        work->call = std::move(*prepared);
      }
    }
    if (work->call) {
      prefix = work->call->failure_prefix;
      work->result = run_prepared(*work->call, work->cancel.get());
    }
  } catch (const std::exception& e) {
    work->result = fail(prefix.empty() ? "invalid args for command `" + work->command + "`: " + e.what()
                                       : prefix + e.what());
  } catch (...) {
    work->result = fail(prefix.empty() ? "invalid args for command `" + work->command + "`: unknown failure"
                                       : prefix + "unknown failure");
  }
  g_task_return_boolean(task, TRUE);
}

void work_done(GObject*, GAsyncResult*, gpointer data) {
  auto* work = static_cast<Work*>(data);
  // A reloaded page forgot the calls of the one before.
  if (work->shell && work->shell->page == work->page) {
    for (std::int64_t id : work->channel_ids) work->shell->running_calls.erase(id);
  }
  if (work->result && !work->address_prefix.empty()) {
    auto answer = nlohmann::json::parse(*work->result, nullptr, false);
    if (answer.is_object() && answer.contains("file") && answer["file"].is_string()) {
      answer["url"] = work->address_prefix + answer["file"].get<std::string>();
      work->result = answer.dump();
    }
  }
  if (work->result) {
    work->reply->ok_text(*work->result);
  } else {
    work->reply->error(work->result.error());
  }
  delete work;
}

// A call that reports progress can be cancelled by its page, through any of
// the channels it was given.
void start_work(Shell& shell, Work* work, const std::vector<std::int64_t>& channels) {
  if (!channels.empty()) {
    work->cancel = std::make_shared<CancelToken>();
    work->shell = &shell;
    work->page = shell.page;
    work->channel_ids = channels;
    for (std::int64_t id : channels) shell.running_calls[id] = work->cancel;
  }
  GTask* task = g_task_new(nullptr, nullptr, work_done, work);
  g_task_set_task_data(task, work, nullptr);
  g_task_run_in_thread(task, run_work);
  g_object_unref(task);
}

void call_core(Shell& shell, const std::string& command, std::string args, const std::vector<std::int64_t>& channels,
               ReplyPtr reply) {
  if (args.size() > kDecodeOnMainThreadBytes) {
    auto* work = new Work{std::move(reply)};
    work->command = command;
    work->args = std::move(args);
    work->channels = channel_resolver(shell, channels);
    work->paths = page_paths();
    return start_work(shell, work, channels);
  }
  auto prepared = prepare_page_call(command, args, channel_resolver(shell, channels), page_paths());
  if (!prepared) return reply->error(prepared.error());
  if (prepared->immediate) return reply->ok_text(*prepared->immediate);
  auto* work = new Work{std::move(reply)};
  work->command = command;
  work->call = std::move(*prepared);
  if (command == "preview_file") {
    // Decoded above, so the path is a string.
    auto parsed = nlohmann::json::parse(args, nullptr, false);
    page_paths().from_page(parsed);
    work->address_prefix = grant_previews(shell, parsed["path"].get<std::string>());
  }
  start_work(shell, work, channels);
}

}  // namespace

void call_cancel(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto id = int_arg(name, args, "channel");
  if (!id) return reply->error(id.error());
  if (auto it = shell.running_calls.find(*id); it != shell.running_calls.end()) it->second->cancel();
  reply->ok(nullptr);
}

namespace {

// ---- host services

constexpr std::size_t kMaxServiceArgs = 1 << 20;

void call_service(Shell& shell, const std::string& name, std::string args, ReplyPtr reply) {
  HostService service = find_granted_service(name);
  if (!service) return reply->error("Command " + name + " not allowed by ACL");
  if (name == kRecoveryWrite) return recovery_write_text(shell, name, std::move(args), std::move(reply));
  if (args.size() > kMaxServiceArgs) return reply->error(invalid_args(name, "args", "the arguments are too large"));
  // Services hand parts of their arguments back to the page as JSON text, and
  // writing that text recurses once per level.
  if (auto limits = check_call_args_limits(name, args); !limits) return reply->error(limits.error());
  auto parsed = nlohmann::json::parse(args, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return reply->error(invalid_args(name, "args", "expected a JSON object"));
  }
  service(shell, name, parsed, std::move(reply));
}

// ---- the message handler

std::optional<std::string> string_property(JSCValue* object, const char* key) {
  JSCValue* v = jsc_value_object_get_property(object, key);
  std::optional<std::string> out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

// Each channel is read through the JavaScript engine on the window's
// thread: a sparse list of 16 million took seconds. A call uses one.
constexpr gint32 kMaxChannels = 16;

bool too_many_channels(JSCValue* object) {
  JSCValue* list = jsc_value_object_get_property(object, "channels");
  gint32 n = 0;
  if (jsc_value_is_array(list)) {
    JSCValue* length = jsc_value_object_get_property(list, "length");
    // Lengths past 2^31 read as negative.
    const double d = jsc_value_to_double(length);
    n = d > kMaxChannels ? kMaxChannels + 1 : static_cast<gint32>(d);
    g_object_unref(length);
  }
  g_object_unref(list);
  return n > kMaxChannels;
}

std::optional<std::vector<std::int64_t>> channel_ids(JSCValue* object) {
  JSCValue* list = jsc_value_object_get_property(object, "channels");
  std::optional<std::vector<std::int64_t>> out;
  if (jsc_value_is_undefined(list)) {
    out.emplace();
  } else if (jsc_value_is_array(list)) {
    out.emplace();
    JSCValue* length = jsc_value_object_get_property(list, "length");
    auto n = jsc_value_to_int32(length);
    g_object_unref(length);
    for (gint32 i = 0; i < n && out; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
      double d = jsc_value_is_number(item) ? jsc_value_to_double(item) : -1;
      if (d >= 1 && d <= 9007199254740991.0 && d == static_cast<double>(static_cast<std::int64_t>(d))) {
        out->push_back(static_cast<std::int64_t>(d));
      } else {
        out.reset();
      }
      g_object_unref(item);
    }
  }
  g_object_unref(list);
  return out;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                    gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(message));
  // Only the program's own page may reach the core and the host services.
  if (!shell.view || !shell.policy_document || !is_page_uri(webkit_web_view_get_uri(shell.view))) {
    reply->error("The bridge answers only the QuiltBox page.");
    return TRUE;
  }
  std::optional<std::string> command, args;
  std::optional<std::vector<std::int64_t>> channels;
  if (jsc_value_is_object(message)) {
    if (too_many_channels(message)) {
      reply->error("A bridge message holds at most 16 channels.");
      return TRUE;
    }
    command = string_property(message, "cmd");
    args = string_property(message, "args");
    channels = channel_ids(message);
  }
  if (!command || !args || !channels) {
    reply->error("The bridge message must be {cmd, args, channels}.");
    return TRUE;
  }
  if (command->find('.') != std::string::npos) {
    call_service(shell, *command, std::move(*args), std::move(reply));
  } else {
    call_core(shell, *command, std::move(*args), *channels, std::move(reply));
  }
  return TRUE;
}

// Runs before any page script and is not subject to the page's policy.
constexpr char kShellFlagScript[] =
    "Object.defineProperty(window, '__QB_DESKTOP__', { value: true, enumerable: false });";

}  // namespace

void install_bridge(Shell& shell) {
  webkit_user_content_manager_register_script_message_handler_with_reply(shell.content, "qb", nullptr);
  g_signal_connect(shell.content, "script-message-with-reply-received::qb", G_CALLBACK(on_message), &shell);
  WebKitUserScript* flag =
      webkit_user_script_new(kShellFlagScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(shell.content, flag);
  webkit_user_script_unref(flag);
}

bool has_listener(const Shell& shell, const std::string& name) {
  auto it = shell.listeners.find(name);
  return it != shell.listeners.end() && it->second > 0;
}

namespace {
std::string event_script(const std::string& name, const Json& payload) {
  return host_call("event", Json(name).dump(),
                   page_paths().to_page(payload).dump(-1, ' ', false, Json::error_handler_t::replace));
}
}  // namespace

void emit_event(Shell& shell, const std::string& name, const Json& payload) {
  if (!shell.view || !has_listener(shell, name)) return;
  evaluate(shell.view, event_script(name, payload));
}

void emit_event(Shell& shell, const std::string& name, const Json& payload, ReplyPtr delivered) {
  if (!shell.view || !has_listener(shell, name)) return delivered->ok(nullptr);
  std::string script = event_script(name, payload);
  // The answer waits for the listeners, so a page that awaits its emit sees
  // their effects; a listener that throws is the page's own failure, not the
  // delivery's.
  webkit_web_view_evaluate_javascript(
      shell.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* reply = static_cast<ReplyPtr*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        (*reply)->ok(nullptr);
        delete reply;
      },
      new ReplyPtr(std::move(delivered)));
}

}  // namespace qb::shell
