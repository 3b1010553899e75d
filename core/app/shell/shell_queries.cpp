// Read-only answers about the application, the window "main", its monitors
// and its web view. Positions and sizes are in logical pixels, like the
// page's own coordinates and the window's configured size.

#include <cctype>
#include <string>

#include "app/shell/shell_internal.h"

namespace qb::shell {

namespace {

Json point(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json extent(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// The window is shown for as long as the page can call; only a window that
// is not on screen yet (or any more) has no native window to measure.
GdkWindow* native_window(Shell& shell, const ReplyPtr& reply) {
  GdkWindow* w = shell.window ? gtk_widget_get_window(shell.window) : nullptr;
  if (!w) reply->error("The window is not on screen.");
  return w;
}

Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  const char* model = gdk_monitor_get_model(monitor);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"position", point(g.x, g.y)},
              {"size", extent(g.width, g.height)},
              {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

bool ends_with_dark(std::string theme) {
  for (char& c : theme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* suffix : {":dark", "-dark"}) {
    std::string s = suffix;
    if (theme.size() >= s.size() && theme.compare(theme.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

bool has_state(Shell& shell, const ReplyPtr& reply, GdkWindowState state, bool& out) {
  GdkWindow* w = native_window(shell, reply);
  if (!w) return false;
  out = (gdk_window_get_state(w) & state) != 0;
  return true;
}

}  // namespace

// ---- application

void app_shell_version(Shell&, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  auto version = [](unsigned major, unsigned minor, unsigned micro) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
  };
  reply->ok(Json{
      {"webkitgtk", version(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())},
      {"gtk", version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version())}});
}

// This build is a plain executable, not an installed package of any kind.
void app_bundle_type(Shell&, const std::string&, const nlohmann::json&, ReplyPtr reply) { reply->ok(nullptr); }

void app_supports_multiple_windows(Shell&, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(false);
}

// ---- window

void window_outer_position(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  GdkWindow* w = native_window(shell, reply);
  if (!w) return;
  GdkRectangle frame;
  gdk_window_get_frame_extents(w, &frame);
  reply->ok(point(frame.x, frame.y));
}

void window_outer_size(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  GdkWindow* w = native_window(shell, reply);
  if (!w) return;
  GdkRectangle frame;
  gdk_window_get_frame_extents(w, &frame);
  reply->ok(extent(frame.width, frame.height));
}

// Where the content (the web view) starts on the screen.
void window_inner_position(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  GdkWindow* w = native_window(shell, reply);
  if (!w) return;
  int x = 0, y = 0, dx = 0, dy = 0;
  gdk_window_get_origin(w, &x, &y);
  gtk_widget_translate_coordinates(GTK_WIDGET(shell.view), shell.window, 0, 0, &dx, &dy);
  reply->ok(point(x + dx, y + dy));
}

void window_current_monitor(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  GdkWindow* w = native_window(shell, reply);
  if (!w) return;
  reply->ok(monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(w), w)));
}

void window_available_monitors(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  GdkDisplay* display = gtk_widget_get_display(shell.window);
  Json out = Json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  reply->ok(out);
}

namespace {

// GTK_THEME, when set, overrides the settings' theme name ("Adwaita:dark").
const char* current_theme(GtkSettings* settings) {
  gchar* theme_name = nullptr;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-theme-name", &theme_name, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  const char* env = g_getenv("GTK_THEME");
  std::string theme = env && *env ? env : theme_name ? theme_name : "";
  g_free(theme_name);
  return prefer_dark || ends_with_dark(theme) ? "dark" : "light";
}

void on_theme_setting(GObject* settings, GParamSpec*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  emit_event(shell, kThemeChangedEvent, Json{{"theme", current_theme(GTK_SETTINGS(settings))}});
}

}  // namespace

void window_theme(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(current_theme(gtk_widget_get_settings(shell.window)));
}

// The desktop's settings daemon changes these while the program runs. The
// settings outlive the window; the shell outlives both.
void watch_theme(Shell& shell) {
  GtkSettings* settings = gtk_widget_get_settings(shell.window);
  for (const char* signal : {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
    g_signal_connect(settings, signal, G_CALLBACK(on_theme_setting), &shell);
  }
}

void window_is_minimized(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  bool state = false;
  if (has_state(shell, reply, GDK_WINDOW_STATE_ICONIFIED, state)) reply->ok(state);
}

void window_is_fullscreen(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  bool state = false;
  if (has_state(shell, reply, GDK_WINDOW_STATE_FULLSCREEN, state)) reply->ok(state);
}

void window_is_focused(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(static_cast<bool>(gtk_window_is_active(GTK_WINDOW(shell.window))));
}

void window_is_visible(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(static_cast<bool>(gtk_widget_get_visible(shell.window)));
}

void window_is_decorated(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(shell.window))));
}

void window_is_resizable(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(shell.window))));
}

// ---- web view

void webview_list(Shell&, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->ok(Json::array({Json{{"label", "main"}, {"window", "main"}}}));
}

// Relative to the window's content area, which the view fills.
void webview_position(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(shell.view), shell.window, 0, 0, &x, &y);
  reply->ok(point(x, y));
}

void webview_size(Shell& shell, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(shell.view), &a);
  reply->ok(extent(a.width, a.height));
}

// The program carries no inspector in any build; the grant has nothing to
// toggle, and saying so beats a silent no-op.
void webview_toggle_devtools(Shell&, const std::string&, const nlohmann::json&, ReplyPtr reply) {
  reply->error("The developer tools are not part of QuiltBox.");
}

}  // namespace qb::shell
