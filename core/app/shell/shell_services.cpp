// Host services the page calls by name, and the permission set that grants them.

#include <cstring>

#include "app/shell/shell_internal.h"

namespace qb::shell {

// ---- argument readers

std::string invalid_args(std::string_view name, std::string_view key, std::string_view why) {
  // Builds the one form that argument refusals in this file share. For key `title` of
  // `dialog.open` it gives: invalid args `title` for command `dialog.open`: expected a string or
  // null.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(why);
}

namespace {
// The command and key appear twice in the result, once in the frame from invalid_args and once in
// the reason. Only the readers of required arguments use it; the optional ones treat an absent key
// as a value.
std::string missing(std::string_view name, const char* key) {
  return invalid_args(name, key, "command " + std::string(name) + " missing required key " + key);
}
}  // namespace

// Reads a required string. An absent key is reported as missing, while an explicit null counts as
// the wrong type. Args that are not an object have no keys to find, so they too end as a missing
// key. An empty string passes, so a caller that needs content checks for it, as event_arg does.
Result<std::string> string_arg(std::string_view name, const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return fail(missing(name, key));
  if (!it->is_string()) return fail(invalid_args(name, key, "expected a string"));
  return it->get<std::string>();
}

// The result has two layers: a failed Result means the wrong type, and an empty optional inside a
// good Result means the key was absent or null. Callers test `!title` for the error first, then
// `*title` for presence.
Result<std::optional<std::string>> optional_string_arg(std::string_view name, const nlohmann::json& args,
                                                       const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(invalid_args(name, key, "expected a string or null"));
  return std::optional<std::string>(it->get<std::string>());
}

// Absent and null both give the fallback. Nothing is converted, so 1, 0 and "true" are refused.
Result<bool> bool_arg(std::string_view name, const nlohmann::json& args, const char* key, bool fallback) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return fail(invalid_args(name, key, "expected a boolean or null"));
  return it->get<bool>();
}

// The test is on how the number was stored: 2 passes, but 2.0 is held as a float and refused. Null
// is refused as well, since this argument has no fallback.
Result<std::int64_t> int_arg(std::string_view name, const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return fail(missing(name, key));
  if (!it->is_number_integer()) return fail(invalid_args(name, key, "expected an integer"));
  return it->get<std::int64_t>();
}

namespace {

// ---- file dialogs

struct Filter {
  // Label of the entry in the dialog's filter list.
  std::string name;
  // Written without the leading dot, because any_case_pattern puts "*." in front: "png" is right,
  // while ".png" would only match names with two dots.
  std::vector<std::string> extensions;
};

// GTK matches every file the dialog lists against every pattern of the
// chosen filter and lists every filter, all on the window's thread: thousands
// of filters or extensions held it for minutes. The editor uses one filter
// of at most nine extensions.
constexpr std::size_t kMaxFilters = 32;
// Counted for each filter, so one dialog holds at most 32 * 64 = 2048 patterns.
constexpr std::size_t kMaxExtensions = 64;
// In bytes, not characters: a name in a script that takes three bytes a letter in UTF-8 reaches
// the limit after 66 letters.
constexpr std::size_t kMaxFilterName = 200;
// Also bounds the pattern: each letter grows to four bytes, so 32 letters become 2 + 32 * 4 = 130
// bytes.
constexpr std::size_t kMaxExtension = 32;

// Turns the page's filter list into Filter values, all or nothing: one bad entry refuses the whole
// list. An absent or null list gives an empty vector, and the dialog then gets no filter.
Result<std::vector<Filter>> filters_arg(std::string_view name, const nlohmann::json& args) {
  std::vector<Filter> out;
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return out;
  constexpr char kWhy[] = "expected a list of {name, extensions}";
  if (!it->is_array()) return fail(invalid_args(name, "filters", kWhy));
  // Checked before the loop, so an oversized list is refused without copying any of it. 32 filters
  // pass, 33 do not.
  if (it->size() > kMaxFilters)
    return fail(invalid_args(name, "filters", "a file dialog holds at most " + std::to_string(kMaxFilters) + " filters"));
  for (const auto& f : *it) {
    // The order matters. Indexing a const JSON object by a key it lacks is undefined, so each
    // contains() has to come before the `[]` on the same key, and is_object() before both.
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array()) {
      return fail(invalid_args(name, "filters", kWhy));
    }
    Filter filter{f["name"].get<std::string>(), {}};
    if (filter.name.size() > kMaxFilterName) {
      return fail(invalid_args(name, "filters",
                               "a filter's name holds at most " + std::to_string(kMaxFilterName) + " bytes"));
    }
    if (f["extensions"].size() > kMaxExtensions) {
      return fail(invalid_args(name, "filters",
                               "a filter holds at most " + std::to_string(kMaxExtensions) + " extensions"));
    }
    for (const auto& e : f["extensions"]) {
      if (!e.is_string()) return fail(invalid_args(name, "filters", kWhy));
      // get_ref looks at the stored string without copying it, so the length is known before a
      // copy is made. It throws on any other type, which is why the is_string test comes first.
      if (e.get_ref<const std::string&>().size() > kMaxExtension) {
        return fail(invalid_args(name, "filters",
                                 "an extension holds at most " + std::to_string(kMaxExtension) + " bytes"));
      }
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// GTK 3 patterns are case-sensitive; "*.[jJ][pP][gG]" matches every spelling.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // Goes byte by byte: "mp4" becomes "*.[mM][pP]4". Bytes of non-ASCII letters are not ASCII
  // letters, so they pass through unchanged and match only their own spelling.
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // These characters have a meaning in a pattern, and the backslash makes them stand for
      // themselves. Without it an extension of "*" would match every name with a dot.
      pattern += '\\';
      pattern += static_cast<char>(c);
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Keeps the order of the list. A new filter starts with a floating reference that the chooser
// takes over, so nothing is released here.
void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// What one open dialog needs when it is answered. show_file_dialog allocates it and
// file_dialog_response deletes it after replying.
struct FileDialog {
  ReplyPtr reply;
  // Decides the shape of the answer, an array of paths or a single string. A save dialog has it
  // false whatever the page asked.
  bool multiple = false;
  bool save = false;
  // Borrowed, for the count of open dialogs.
  Shell* shell = nullptr;
};

// Copies the path out and frees GLib's string. A file without a local path, such as one on some
// remote locations, gives nullopt, and the callers leave it out.
std::optional<std::string> file_path(GFile* file) {
  char* path = g_file_get_path(file);
  if (!path) return std::nullopt;
  std::string out = path;
  g_free(path);
  return out;
}

// Answers the page once the user is done: null for a cancel, a string for a single choice, an
// array for a multiple one. With `multiple` set, even one chosen file comes back as an array of
// one.
void file_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* state = static_cast<FileDialog*>(data);
  // Pairs with the increment in show_file_dialog and runs for every response, accepted or not. If
  // it were skipped, the count would stay up and later dialogs would be refused once it reached
  // kMaxOpenDialogs.
  --state->shell->open_dialogs;
  auto* chooser = GTK_FILE_CHOOSER(native);
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (state->multiple) {
      answer = Json::array();
      GSList* files = gtk_file_chooser_get_files(chooser);
      for (GSList* l = files; l; l = l->next) {
        if (auto p = file_path(G_FILE(l->data))) answer.push_back(*p);
      }
      // The chooser hands over both the list and a reference to each file, so both are released.
      g_slist_free_full(files, g_object_unref);
      // Accepted, but no chosen file had a local path: the page gets null, as for a cancel, and
      // never an empty array.
      if (answer.empty()) answer = nullptr;
    } else if (GFile* file = gtk_file_chooser_get_file(chooser)) {
      if (auto p = file_path(file)) answer = *p;
      g_object_unref(file);
    }
  }
  state->reply->ok(answer);
  delete state;
  // Released after the event that answered has been delivered.
  g_idle_add([](gpointer n) {
    g_object_unref(n);
    return G_SOURCE_REMOVE;
  }, native);
}

// Shared by open and save. Every argument is read before the dialog exists, so a refusal can
// return at once with nothing to undo. A `multiple` of the wrong type is refused for a save as
// well, though a save ignores its value.
void show_file_dialog(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply,
                      bool save) {
  auto title = optional_string_arg(name, args, "title");
  if (!title) return reply->error(title.error());
  auto multiple = bool_arg(name, args, "multiple", false);
  if (!multiple) return reply->error(multiple.error());
  auto default_path = optional_string_arg(name, args, "defaultPath");
  if (!default_path) return reply->error(default_path.error());
  auto filters = filters_arg(name, args);
  if (!filters) return reply->error(filters.error());
  if (shell.open_dialogs >= kMaxOpenDialogs) return reply->error(kTooManyDialogs);

  // A native dialog is no widget and has no owner in GTK. The reference made here is ours, and
  // lasts until the idle callback in file_dialog_response drops it.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      shortened(title->value_or(save ? "Save File" : "Open File"), 1, kMaxTitleChars).c_str(), GTK_WINDOW(shell.window),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Save" : "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  add_filters(chooser, *filters);
  if (save) {
    // The dialog itself asks before it accepts the name of an existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (*default_path) {
      const std::string& p = **default_path;
      if (g_path_is_absolute(p.c_str())) {
        // Folder and name are set apart because the file to be saved need not exist yet.
        // "/home/work/star.json" opens "/home/work" with "star.json" in the name field.
        char* dir = g_path_get_dirname(p.c_str());
        char* base = g_path_get_basename(p.c_str());
        gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      } else {
        // A relative default is only a suggested name; the starting folder is left to GTK.
        gtk_file_chooser_set_current_name(chooser, p.c_str());
      }
    }
  } else {
    gtk_file_chooser_set_select_multiple(chooser, *multiple);
    // A relative path has no folder to start from here and is ignored.
    if (*default_path && g_path_is_absolute((*default_path)->c_str())) {
      // A folder is entered, while a file is selected within its folder. Passing a folder to
      // set_filename would select it in its parent instead of opening it.
      if (g_file_test((*default_path)->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, (*default_path)->c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, (*default_path)->c_str());
      }
    }
  }
  // The reply moves into the state here, so any path that answers with an error has to come before
  // this line.
  auto* state = new FileDialog{std::move(reply), *multiple && !save, save, &shell};
  ++shell.open_dialogs;
  g_signal_connect(native, "response", G_CALLBACK(file_dialog_response), state);
  // Returns at once; the page's call stays open until file_dialog_response runs.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void dialog_open(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  show_file_dialog(shell, name, args, std::move(reply), false);
}

void dialog_save(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  show_file_dialog(shell, name, args, std::move(reply), true);
}

// ---- message dialog

constexpr std::size_t kMaxDialogButtons = 8;

// Gives the labels in the order shown. The list is never empty, which dialog_message relies on
// when it takes the last label for a closed dialog. An empty array, an unknown string and any
// other type fall through to the error at the end.
Result<std::vector<std::string>> buttons_arg(std::string_view name, const nlohmann::json& args) {
  auto it = args.find("buttons");
  if (it == args.end() || it->is_null()) return std::vector<std::string>{"OK"};
  if (it->is_string()) {
    auto v = it->get<std::string>();
    // The preset's name differs from its label: the page asks for "Ok" and is answered "OK".
    if (v == "Ok") return std::vector<std::string>{"OK"};
    if (v == "OkCancel") return std::vector<std::string>{"OK", "Cancel"};
    if (v == "YesNo") return std::vector<std::string>{"Yes", "No"};
  } else if (it->is_array() && !it->empty()) {
    // GTK lays out and draws every button on the window's thread.
    if (it->size() > kMaxDialogButtons) {
      return fail(invalid_args(name, "buttons", "a message dialog holds at most " +
                                                    std::to_string(kMaxDialogButtons) + " buttons"));
    }
    std::vector<std::string> labels;
    for (const auto& l : *it) {
      // Stopping early leaves `labels` shorter than the list, and the size comparison below turns
      // that into a refusal. ["Save", "", "Quit"] stops with one label against three entries.
      if (!l.is_string() || l.get<std::string>().empty()) break;
      labels.push_back(l.get<std::string>());
    }
    if (labels.size() == it->size()) return labels;
  }
  return fail(invalid_args(name, "buttons", "expected \"Ok\", \"OkCancel\", \"YesNo\" or a list of labels"));
}

// Shows a message and answers with the text of the chosen button, not its index.
void dialog_message(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto text = string_arg(name, args, "message");
  if (!text) return reply->error(text.error());
  auto title = optional_string_arg(name, args, "title");
  if (!title) return reply->error(title.error());
  auto kind = optional_string_arg(name, args, "kind");
  if (!kind) return reply->error(kind.error());
  GtkMessageType type = GTK_MESSAGE_INFO;
  // An absent kind equals none of these strings, so it keeps the info type. The last branch tests
  // for presence first, and refuses only a kind that was given and is unknown.
  if (*kind == "warning") {
    type = GTK_MESSAGE_WARNING;
  } else if (*kind == "error") {
    type = GTK_MESSAGE_ERROR;
  } else if (*kind && **kind != "info") {
    return reply->error(invalid_args(name, "kind", "expected \"info\", \"warning\" or \"error\""));
  }
  auto buttons = buttons_arg(name, args);
  if (!buttons) return reply->error(buttons.error());
  if (shell.open_dialogs >= kMaxOpenDialogs) return reply->error(kTooManyDialogs);
  // Closing the dialog without a button counts as the last one: No, Cancel,
  // or the last named label.
  show_message_dialog(shell, title->value_or(kProductName), *text, type, *buttons,
                      [reply, labels = *buttons](int index) {
                        // With "Yes" and "No", index 0 answers "Yes" and a negative index answers
                        // labels[1], "No". The labels are captured by copy, so the callback does
                        // not depend on this function's locals.
                        reply->ok(Json(labels[index < 0 ? labels.size() - 1 : static_cast<std::size_t>(index)]));
                      });
}

// ---- URL opener

struct OpenUrl {
  ReplyPtr reply;
  // Outlives the first attempt, because the xdg-open attempt needs it again.
  std::string url;
  // Set when the default handler fails, so that a second failure can report both reasons.
  std::string first_error;
};

// The last step of the fallback. Success means an exit status of 0; another status or death by a
// signal becomes the error text. The state goes last, since the message still reads first_error.
void xdg_open_exited(GPid pid, gint status, gpointer data) {
  auto* state = static_cast<OpenUrl*>(data);
  g_spawn_close_pid(pid);
  GError* error = nullptr;
  if (g_spawn_check_wait_status(status, &error)) {
    state->reply->ok(nullptr);
  } else {
    state->reply->error(state->first_error + "; xdg-open: " + error->message);
    g_error_free(error);
  }
  delete state;
}

// Machines without a registered https handler still usually have xdg-open.
void launched_default(GObject*, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<OpenUrl*>(data);
  GError* error = nullptr;
  // Each way out of this function either answers and deletes the state, or passes it on to
  // xdg_open_exited.
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    state->reply->ok(nullptr);
    delete state;
    return;
  }
  state->first_error = error->message;
  // Also resets the pointer to null, which g_spawn_async needs before it can report an error of
  // its own.
  g_clear_error(&error);
  // The URL is one argument of its own, with no shell command line built around it, so characters
  // such as & and ; are not split on here.
  const char* argv[] = {"xdg-open", state->url.c_str(), nullptr};
  GPid pid;
  // The program is looked up on PATH. DO_NOT_REAP_CHILD leaves the exit status for the child watch
  // below; without it the watch could not collect it.
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                     &error)) {
    state->reply->error(state->first_error + "; xdg-open: " + error->message);
    g_error_free(error);
    delete state;
    return;
  }
  // The state now belongs to xdg_open_exited and must not be touched or deleted here.
  g_child_watch_add(pid, xdg_open_exited, state);
}

// Opens a URL outside the program, but only one that url_in_scope accepts. The reply waits for the
// outcome of the launch, and of the fallback if there is one.
void opener_open_url(Shell&, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto url = string_arg(name, args, "url");
  if (!url) return reply->error(url.error());
  GUri* uri = url_in_scope(*url, "/quiltbox");
  if (!uri) return reply->error(scope_refusal(*url));
  // What is launched is written back from the parsed URI that passed the check, not taken from the
  // page's own text, so both steps work on the same reading of the URL.
  char* checked = g_uri_to_string(uri);
  g_uri_unref(uri);
  auto* state = new OpenUrl{std::move(reply), checked, {}};
  g_free(checked);
  g_app_info_launch_default_for_uri_async(state->url.c_str(), nullptr, nullptr, launched_default, state);
}

// ---- application and window

void app_version(Shell&, const std::string&, const nlohmann::json&, ReplyPtr reply) { reply->ok(kVersion); }
void app_name(Shell&, const std::string&, const nlohmann::json&, ReplyPtr reply) { reply->ok(kProductName); }
void app_identifier(Shell&, const std::string&, const nlohmann::json&, ReplyPtr reply) { reply->ok(kIdentifier); }

void window_destroy(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(nullptr);
  // After the answer has left: destroying the window ends the program.
  g_idle_add([](gpointer data) {
    destroy_main_window(*static_cast<Shell*>(data));
    return G_SOURCE_REMOVE;
  }, &shell);
}

// Measures the web view rather than the window, so title bar and borders are not counted. The
// numbers are GTK's logical pixels: at a scale factor of 2, a width of 800 covers 1600 device
// pixels.
void window_inner_size(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(shell.view), &a);
  reply->ok(Json{{"width", a.width}, {"height", a.height}});
}

void window_scale_factor(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(gtk_widget_get_scale_factor(shell.window));
}

void window_title(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(gtk_window_get_title(GTK_WINDOW(shell.window)));
}

void window_is_maximized(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  // GTK's boolean is an int; without the cast the page would get 1 or 0 instead of true or false.
  reply->ok(static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(shell.window))));
}

// Maximizing is a request to the window manager and may take effect after the reply, so
// window.is_maximized asked straight afterwards can still give the old state.
void window_toggle_maximize(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  auto* w = GTK_WINDOW(shell.window);
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
  reply->ok(nullptr);
}

// ---- events

// Besides the window's own events, the page may name events of its own, which
// it emits to itself.
Result<std::string> event_arg(std::string_view name, const nlohmann::json& args) {
  // A failure of string_arg skips the emptiness test and is returned with its own message.
  auto event = string_arg(name, args, "event");
  if (event && event->empty()) return fail(invalid_args(name, "event", "expected a non-empty event name"));
  return event;
}

void event_listen(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto event = event_arg(name, args);
  if (!event) return reply->error(event.error());
  // Subscriptions are counted by event name; a name not seen before starts at 0 and becomes 1.
  ++shell.listeners[*event];
  reply->ok(nullptr);
  // Projects named before the page was ready wait for its subscription.
  if (*event == kOpenProjectEvent) deliver_open_requests(shell);
}

void event_unlisten(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto event = event_arg(name, args);
  if (!event) return reply->error(event.error());
  auto it = shell.listeners.find(*event);
  // After two listens the first unlisten leaves 1 and the second removes the entry. An unknown
  // name changes nothing and still succeeds; find is used because `[]` would create an entry for
  // it.
  if (it != shell.listeners.end() && --it->second <= 0) shell.listeners.erase(it);
  reply->ok(nullptr);
}

void event_emit(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto event = event_arg(name, args);
  if (!event) return reply->error(event.error());
  auto payload = args.find("payload");
  // An absent payload is sent as null. The reply is handed to emit_event, so this function must
  // not answer after the call.
  emit_event(shell, *event, payload == args.end() ? Json(nullptr) : Json::parse(payload->dump()), std::move(reply));
}

// The one window and its one web view are both labelled "main". Any other
// target cannot exist, and an emit to it is refused rather than silently lost.
void event_emit_to(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto target = string_arg(name, args, "target");
  if (!target) return reply->error(target.error());
  if (*target != "main") {
    // dump() puts the target in quotes and escapes it, so a quote or line break inside it cannot
    // blur the message.
    return reply->error(invalid_args(name, "target", "no window or web view is labelled " + Json(*target).dump() +
                                                         "; the only one is \"main\""));
  }
  // The same args are passed on: event_emit reads `event` and `payload` and ignores `target`.
  event_emit(shell, name, args, std::move(reply));
}

// The permission set. Everything the page may call outside the core's
// commands is listed here; any other dotted name is refused.
struct Grant {
  // Compared whole and case-sensitively with the name the page sends.
  const char* name;
  HostService service;
};

// Adding a row is what makes a service callable. Names should stay unique, because the lookup
// takes the first match and a later duplicate would never be reached.
constexpr Grant kGranted[] = {
    {"app.version", app_version},
    {"app.name", app_name},
    {"app.identifier", app_identifier},
    {"app.shell_version", app_shell_version},
    {"app.bundle_type", app_bundle_type},
    {"app.supports_multiple_windows", app_supports_multiple_windows},
    // Application listeners are the page's event subscriptions under another name.
    {"app.register_listener", event_listen},
    {"app.remove_listener", event_unlisten},
    {"dialog.open", dialog_open},
    {"dialog.save", dialog_save},
    {"dialog.message", dialog_message},
    {"opener.open_url", opener_open_url},
    {"http.fetch", http_fetch},
    {"http.abort", http_abort},
    {"call.cancel", call_cancel},
    {"event.listen", event_listen},
    {"event.unlisten", event_unlisten},
    {"event.emit", event_emit},
    {"event.emit_to", event_emit_to},
    {"window.destroy", window_destroy},
    {"window.outer_position", window_outer_position},
    {"window.inner_position", window_inner_position},
    {"window.outer_size", window_outer_size},
    {"window.inner_size", window_inner_size},
    {"window.current_monitor", window_current_monitor},
    {"window.available_monitors", window_available_monitors},
    {"window.scale_factor", window_scale_factor},
    {"window.theme", window_theme},
    {"window.title", window_title},
    {"window.is_maximized", window_is_maximized},
    {"window.is_minimized", window_is_minimized},
    {"window.is_fullscreen", window_is_fullscreen},
    {"window.is_focused", window_is_focused},
    {"window.is_visible", window_is_visible},
    {"window.is_decorated", window_is_decorated},
    {"window.is_resizable", window_is_resizable},
    {"window.toggle_maximize", window_toggle_maximize},
    {"window.set_title", window_set_title},
    {"recent.add", recent_add},
    {"recent.list", recent_list},
    {kRecoveryWrite, recovery_write},
    {"recovery.find", recovery_find},
    {"recovery.discard", recovery_discard},
    {"webview.list", webview_list},
    {"webview.position", webview_position},
    {"webview.size", webview_size},
    {"webview.toggle_devtools", webview_toggle_devtools},
};

}  // namespace

// Scans the table in order; there is no prefix or pattern match, so "window" finds nothing. A null
// result means the name is not granted, and the caller has to test for it before calling.
HostService find_granted_service(std::string_view name) {
  for (const auto& g : kGranted) {
    if (name == g.name) return g.service;
  }
  return nullptr;
}

}  // namespace qb::shell
