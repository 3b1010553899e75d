// What the desktop keeps for the program beside its projects: the window's
// title, the user's recently used projects (the freedesktop list every other
// program reads too) and the recovery files of unsaved changes.

#include <chrono>
#include <cstring>

#include "app/dispatch_args.h"
#include "app/shell/shell_internal.h"
#include "storage/recovery.h"

namespace qb::shell {

namespace {

constexpr char kProjectMime[] = "application/x-quiltbox+json";
constexpr char kProjectExtension[] = ".quiltbox";
constexpr std::size_t kMaxTitleBytes = 1024;
constexpr std::size_t kMaxRecentProjects = 10;

}  // namespace

// ---- window title

void window_set_title(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto title = string_arg(name, args, "title");
  if (!title) return reply->error(title.error());
  if (title->empty() || title->size() > kMaxTitleBytes || !g_utf8_validate(title->data(), -1, nullptr)) {
    return reply->error(invalid_args(name, "title", "expected a non-empty title of at most " +
                                                        std::to_string(kMaxTitleBytes) + " bytes of text"));
  }
  // A line break or tab would show as a box in a title bar or task list.
  std::string shown;
  for (const char* p = title->c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (g_unichar_iscntrl(c)) {
      shown += ' ';
    } else {
      shown.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  gtk_window_set_title(GTK_WINDOW(shell.window), shown.c_str());
  reply->ok(nullptr);
}

// ---- recently used projects

namespace {

// Only project files that exist are listed or added: the page names them,
// and the list is the user's, shared with every program.
Result<std::string> project_file_arg(std::string_view name, const nlohmann::json& args, const char* key) {
  auto path = string_arg(name, args, key);
  if (!path) return path;
  if (!g_path_is_absolute(path->c_str()) || !path->ends_with(kProjectExtension) ||
      path->find('\0') != std::string::npos) {
    return fail(invalid_args(name, key, "expected the absolute path of a .quiltbox file"));
  }
  if (!g_file_test(path->c_str(), G_FILE_TEST_IS_REGULAR)) {
    return fail(invalid_args(name, key, "no project file at " + Json(*path).dump()));
  }
  return path;
}

// The manager writes its file a moment after a change; a "changed" emission
// writes it now, so a program closed right after a save leaves it complete.
void write_recent_now(GtkRecentManager* manager) { g_signal_emit_by_name(manager, "changed"); }

}  // namespace

void recent_add(Shell&, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto path = project_file_arg(name, args, "path");
  if (!path) return reply->error(path.error());
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path->c_str(), nullptr, &error);
  if (!uri) {
    std::string why = error->message;
    g_error_free(error);
    return reply->error(invalid_args(name, "path", why));
  }
  GtkRecentData data{};
  data.mime_type = const_cast<char*>(kProjectMime);
  data.app_name = const_cast<char*>(kProductName);
  data.app_exec = const_cast<char*>("quiltbox %f");
  GtkRecentManager* manager = gtk_recent_manager_get_default();
  bool added = gtk_recent_manager_add_full(manager, uri, &data);
  g_free(uri);
  if (!added) return reply->error("Cannot add the project to the recently used files.");
  write_recent_now(manager);
  reply->ok(nullptr);
}

namespace {

bool is_project(GtkRecentInfo* info) {
  const char* mime = gtk_recent_info_get_mime_type(info);
  const char* uri = gtk_recent_info_get_uri(info);
  return (mime && std::strcmp(mime, kProjectMime) == 0) || (uri && g_str_has_suffix(uri, kProjectExtension));
}

}  // namespace

// Most recent first; projects moved or deleted since are left out.
void recent_list(Shell&, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  GList* items = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
  struct Entry {
    std::string path;
    std::int64_t modified;
  };
  std::vector<Entry> found;
  for (GList* l = items; l; l = l->next) {
    auto* info = static_cast<GtkRecentInfo*>(l->data);
    if (!gtk_recent_info_is_local(info) || !is_project(info)) continue;
    char* path = g_filename_from_uri(gtk_recent_info_get_uri(info), nullptr, nullptr);
    if (path && g_file_test(path, G_FILE_TEST_IS_REGULAR) && g_utf8_validate(path, -1, nullptr)) {
      found.push_back({path, static_cast<std::int64_t>(gtk_recent_info_get_modified(info))});
    }
    g_free(path);
  }
  g_list_free_full(items, reinterpret_cast<GDestroyNotify>(gtk_recent_info_unref));
  std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  Json out = Json::array();
  for (const auto& e : found) {
    if (out.size() == kMaxRecentProjects) break;
    char* base = g_path_get_basename(e.path.c_str());
    out.push_back(Json{{"path", e.path}, {"name", base}, {"modified", e.modified * 1000}});
    g_free(base);
  }
  reply->ok(out);
}

// ---- recovery files

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// {"project": absolute project file path, or null for one not saved yet}
Result<std::optional<std::string>> project_key_arg(std::string_view name, const nlohmann::json& args) {
  auto project = optional_string_arg(name, args, "project");
  if (!project) return project;
  if (*project && (!g_path_is_absolute((*project)->c_str()) || (*project)->find('\0') != std::string::npos)) {
    return fail(invalid_args(name, "project", "expected an absolute path or null"));
  }
  return project;
}

// Recovery work touches the disk, so it runs on a worker; the answer comes
// back on the main thread.
struct RecoveryWork {
  ReplyPtr reply;
  std::function<Result<Json>()> run;
  Result<Json> result = fail("");
};

void run_recovery(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* work = static_cast<RecoveryWork*>(data);
  work->result = work->run();
  g_task_return_boolean(task, TRUE);
}

void recovery_done(GObject*, GAsyncResult*, gpointer data) {
  auto* work = static_cast<RecoveryWork*>(data);
  if (work->result) {
    work->reply->ok(*work->result);
  } else {
    work->reply->error(work->result.error());
  }
  delete work;
}

void start_recovery(ReplyPtr reply, std::function<Result<Json>()> run) {
  auto* work = new RecoveryWork{std::move(reply), std::move(run)};
  GTask* task = g_task_new(nullptr, nullptr, recovery_done, work);
  g_task_set_task_data(task, work, nullptr);
  g_task_run_in_thread(task, run_recovery);
  g_object_unref(task);
}

std::filesystem::path state_dir() { return g_get_user_state_dir(); }

}  // namespace

// The document can be as large as a core command's arguments, so the text is
// parsed on the worker as well.
void recovery_write_text(Shell&, const std::string& name, std::string args, ReplyPtr reply) {
  start_recovery(std::move(reply), [name, args = std::move(args), dir = state_dir()]() -> Result<Json> {
    if (auto limits = check_call_args_limits(name, args); !limits) return fail(limits.error());
    auto parsed = nlohmann::json::parse(args, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return fail(invalid_args(name, "args", "expected a JSON object"));
    auto project = project_key_arg(name, parsed);
    if (!project) return fail(project.error());
    auto document = string_arg(name, parsed, "document");
    if (!document) return fail(document.error());
    auto written = write_recovery(dir, *project, *document, now_ms());
    if (!written) return fail(written.error());
    return Json(nullptr);
  });
}

// Reached only through recovery_write_text; listed so that the permission set
// names it.
void recovery_write(Shell& shell, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  recovery_write_text(shell, name, args.dump(), std::move(reply));
}

// {"document": text, "written": milliseconds since 1970} or null.
void recovery_find(Shell&, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto project = project_key_arg(name, args);
  if (!project) return reply->error(project.error());
  start_recovery(std::move(reply), [dir = state_dir(), project = *project]() -> Result<Json> {
    auto found = find_recovery(dir, project);
    if (!found) return fail(found.error());
    if (!*found) return Json(nullptr);
    return Json{{"document", std::move((*found)->document)}, {"written", (*found)->written_ms}};
  });
}

void recovery_discard(Shell&, const std::string& name, const nlohmann::json& args, ReplyPtr reply) {
  auto project = project_key_arg(name, args);
  if (!project) return reply->error(project.error());
  start_recovery(std::move(reply), [dir = state_dir(), project = *project]() -> Result<Json> {
    auto removed = discard_recovery(dir, project);
    if (!removed) return fail(removed.error());
    return Json(nullptr);
  });
}

}  // namespace qb::shell
