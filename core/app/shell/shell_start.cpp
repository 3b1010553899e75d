// Start-up: the command line, one program per user, and projects named from
// outside (the desktop's "open with", a later start of the program).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/shell.h"
#include "app/shell/shell_icon.h"
#include "app/shell/shell_internal.h"

namespace qb::shell {

// ---- the command line

namespace {

constexpr char kVersionText[] = "quiltbox " QB_VERSION "\n";

constexpr char kUsage[] = "usage: quiltbox [PROJECT]\n";

constexpr char kHelp[] =
    "Usage: quiltbox [PROJECT]\n"
    "Open the QuiltBox collage studio, with PROJECT (a .quiltbox file) if given.\n"
    "\n"
    "When QuiltBox is already running, PROJECT is handed to the open window.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the window was closed, 1 when the program could not\n"
    "start, 2 for a usage error.\n";

struct StartRequest {
  // Absolute, and canonical when the file exists; empty for none.
  std::string project;
  bool automation = false;
  // --help or --version: answered on stdout without starting anything.
  const char* answer = nullptr;
};

int usage_error(const std::string& problem) {
  std::fprintf(stderr, "quiltbox: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// A path relative to the directory the program was started in, or a file:
// address as some launchers pass. The running program may sit in another
// directory, so what it receives must stand on its own.
Result<std::string> project_path(const char* arg) {
  GFile* file = g_file_new_for_commandline_arg(arg);
  char* path = g_file_get_path(file);
  g_object_unref(file);
  if (!path) return fail(std::string("not a local file: ") + arg);
  std::string out = path;
  g_free(path);
  // Symbolic links resolved, as the open dialog answers; a missing file keeps
  // its absolute form and fails to open with the core's own message.
  if (char* real = realpath(out.c_str(), nullptr)) {
    out = real;
    std::free(real);
  }
  return out;
}

// At most one project and, as GNU programs, --help and --version: the
// desktop passes one file per start. The automation build also takes the
// driver's flag.
Result<StartRequest> read_command_line(int argc, char** argv) {
  StartRequest request;
  bool operands_only = false;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!operands_only && std::strcmp(arg, "--") == 0) {
      operands_only = true;
      continue;
    }
    if (!operands_only && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--version") == 0)) {
      // The first of them wins, whatever else the line holds.
      if (!request.answer) request.answer = arg[2] == 'h' ? kHelp : kVersionText;
      continue;
    }
#if QB_AUTOMATION
    if (!operands_only && std::strcmp(arg, "--automation") == 0) {
      request.automation = true;
      continue;
    }
#endif
    if (!operands_only && arg[0] == '-' && arg[1] != '\0') return fail(std::string("unknown option ") + arg);
    if (request.answer) continue;
    if (++files > 1) return fail("only one PROJECT can be opened at a time");
    auto path = project_path(arg);
    if (!path) return fail(path.error());
    request.project = std::move(*path);
  }
  return request;
}

}  // namespace

// ---- projects named from outside

void deliver_open_requests(Shell& shell) {
  if (shell.open_requests.empty() || !has_listener(shell, kOpenProjectEvent)) return;
  for (const auto& path : std::exchange(shell.open_requests, {})) {
    emit_event(shell, kOpenProjectEvent, Json{{"path", path}});
  }
}

// ---- the application

namespace {

// Only the first program of a user gets here; later ones hand their request
// to it and end.
void on_startup(GApplication* app, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  set_default_window_icon();
  shell.context = webkit_web_context_new_ephemeral();
  register_page_scheme(shell);
  shell.content = webkit_user_content_manager_new();
  install_bridge(shell);
#if QB_AUTOMATION
  if (shell.automation) {
    // No window until the driver's session asks for one; until then nothing
    // else keeps the program running.
    g_application_hold(app);
    allow_automation(shell);
  }
#else
  (void)app;
#endif
}

void show_window(Shell& shell) {
  if (!shell.window && !shell.automation) create_main_window(shell);
  if (shell.window) gtk_window_present(GTK_WINDOW(shell.window));
}

void on_activate(GApplication*, gpointer data) { show_window(*static_cast<Shell*>(data)); }

// One project is open at a time, so of the files named (however many, in
// one call or in several before the page listens) only the newest waits to
// be opened: opening each in turn would keep the editor busy for as long as
// the sender likes.
void on_open(GApplication*, GFile** files, gint n_files, const gchar*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  for (gint i = n_files; i-- > 0;) {
    if (char* path = g_file_get_path(files[i])) {
      shell.open_requests.assign(1, path);
      g_free(path);
      break;
    }
  }
  show_window(shell);
  deliver_open_requests(shell);
}

int run(int argc, char** argv) {
  auto request = read_command_line(argc, argv);
  if (!request) return usage_error(request.error());
  if (request->answer) {
    std::fputs(request->answer, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  // Set before GTK starts, which takes the window class from it: the desktop
  // matches windows to the launcher (and its icon) by that class.
  g_set_prgname(kIdentifier);
  g_set_application_name(kProductName);
  // GTK gets no command line. Registering starts the first program of the
  // user, whose start-up would end the process on a missing display without
  // this message.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "error while running QuiltBox: cannot open display %s\n",
                 display && *display ? display : "(none)");
    return 1;
  }

  Shell shell;
  shell.automation = request->automation;
  GtkApplication* app = gtk_application_new(kIdentifier, G_APPLICATION_HANDLES_OPEN);
  shell.app = app;
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &shell);
  g_signal_connect(app, "open", G_CALLBACK(on_open), &shell);

  // Without a session bus the program runs on its own, as if it were the first.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::fprintf(stderr, "error while running QuiltBox: %s\n", error->message);
    g_error_free(error);
    g_object_unref(app);
    return 1;
  }

  // GApplication reads no options of ours: it gets the program's name and
  // the resolved project only.
  std::vector<char*> args{argv[0]};
  if (!request->project.empty()) args.push_back(request->project.data());
  args.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app), static_cast<int>(args.size()) - 1, args.data());

  if (shell.context) {
    cancel_http_requests(shell);
    g_object_unref(shell.content);
    g_object_unref(shell.context);
  }
  if (shell.http) g_object_unref(shell.http);
  g_object_unref(app);
  return status;
}

}  // namespace

}  // namespace qb::shell

namespace qb {

int run_shell(int argc, char** argv) {
  try {
    return shell::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running QuiltBox: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "error while running QuiltBox: unknown failure\n");
  }
  return 1;
}

}  // namespace qb
