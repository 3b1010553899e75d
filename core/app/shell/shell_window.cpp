// The window "main", its web view, close requests, file drops and the page's
// alert and confirm.

#include <string>

#include "app/shell/shell_internal.h"

namespace qb::shell {

// ---- message dialogs

namespace {

struct MessageDialog {
  std::function<void(int)> done;
  bool answered = false;
  Shell* shell = nullptr;
};

std::string escape_mnemonic(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

void message_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MessageDialog*>(data);
  if (state->answered) return;
  state->answered = true;
  state->done(response >= 0 ? response : -1);
  // The key that answered is still being delivered to the dialog; destroying
  // it now would leave its release to an unrealized widget.
  gtk_widget_hide(GTK_WIDGET(dialog));
  g_idle_add([](gpointer w) {
    gtk_widget_destroy(GTK_WIDGET(w));
    g_object_unref(w);
    return G_SOURCE_REMOVE;
  }, g_object_ref(dialog));
}

}  // namespace

std::string shortened(std::string_view text, std::size_t lines, std::size_t chars) {
  std::size_t at = 0, seen_lines = 1, seen_chars = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (c >= 0xc0 && c < 0xf8) {
      const std::size_t want = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
      std::size_t k = 1;
      while (k < want && at + k < text.size() && (static_cast<unsigned char>(text[at + k]) & 0xc0) == 0x80) ++k;
      if (k == want) length = want;
    }
    if (seen_chars == chars || (c == '\n' && seen_lines == lines)) return std::string(text.substr(0, at)) + "…";
    if (c == '\n') ++seen_lines;
    ++seen_chars;
    at += length;
  }
  return std::string(text);
}

void show_message_dialog(Shell& shell, const std::string& title, const std::string& text, GtkMessageType type,
                         const std::vector<std::string>& buttons, std::function<void(int)> done) {
  // GTK lays out the whole text on the window's thread; a page's text of a
  // hundred thousand lines held it for minutes.
  const std::string shown = shortened(text, kMaxMessageLines, kMaxMessageChars);
  GtkWidget* dialog = gtk_message_dialog_new(shell.window ? GTK_WINDOW(shell.window) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", shown.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), shortened(title, 1, kMaxTitleChars).c_str());
  // A word longer than a line (a path, or the page's text of one letter
  // repeated) is broken where it must, so the dialog stays on the screen.
  GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* l = parts; l; l = l->next) {
    if (GTK_IS_LABEL(l->data)) gtk_label_set_line_wrap_mode(GTK_LABEL(l->data), PANGO_WRAP_WORD_CHAR);
  }
  g_list_free(parts);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), escape_mnemonic(buttons[i]).c_str(), static_cast<gint>(i));
  }
  auto* state = new MessageDialog{std::move(done), false, &shell};
  ++shell.open_dialogs;
  g_signal_connect_data(dialog, "response", G_CALLBACK(message_dialog_response), state,
                        [](gpointer data, GClosure*) {
                          auto* s = static_cast<MessageDialog*>(data);
                          // A dialog destroyed with its window still answers the page.
                          if (!s->answered) s->done(-1);
                          --s->shell->open_dialogs;
                          delete s;
                        },
                        GConnectFlags(0));
  gtk_widget_show(dialog);
}

namespace {

// The page's alert() and confirm() block its script until answered; the
// native dialog answers asynchronously so the window stays live, and shows
// the text shortened. With too many dialogs open one is answered at once
// (confirm() as Cancel). prompt() is refused (it answers null): the editor
// asks nothing that way, and WebKit's own prompt would run on the window's
// thread with whatever default text the page gives.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return TRUE;
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  if (shell.open_dialogs >= kMaxOpenDialogs) return TRUE;
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  webkit_script_dialog_ref(dialog);
  show_message_dialog(shell, kProductName, webkit_script_dialog_get_message(dialog),
                      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                      confirm ? std::vector<std::string>{"OK", "Cancel"} : std::vector<std::string>{"OK"},
                      [dialog, confirm](int index) {
                        if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, index == 0);
                        webkit_script_dialog_close(dialog);
                        webkit_script_dialog_unref(dialog);
                      });
  return TRUE;
}

// The page never leaves its own origin: the bridge is bound to the view, so
// any other document in it would reach the core. Links open no new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_page_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A new document starts with no subscriptions; counting the old page's would
// leave a close guard that no script answers, and the window could not close.
// The old page's requests and progress have no one left to answer, its
// running calls no page left that may cancel them, and the title it gave the
// window names what it showed.
void forget_page(Shell& shell) {
  shell.listeners.clear();
  if (shell.window) gtk_window_set_title(GTK_WINDOW(shell.window), kProductName);
  ++shell.page;
  cancel_http_requests(shell);
  shell.running_calls.clear();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& shell = *static_cast<Shell*>(data);
  forget_page(shell);
  shell.policy_document = served_with_policy(view);
}

// The web view's own error page carries no policy, yet it would sit at the
// failing address of the page's origin; without it the view keeps what it
// showed before the failed load.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer) { return TRUE; }

// A page whose process has died cannot answer a close request either.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  forget_page(shell);
  shell.policy_document = false;
}

// Navigation entries would reload or leave the editor and drop unsaved work
// without the page's close guard; editing entries stay.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!has_listener(shell, "close-requested")) return FALSE;
  // The page decides; it destroys the window itself when the close goes ahead.
  emit_event(shell, "close-requested", Json::object());
  return TRUE;
}

// Closing the window ends the program, also while the automation build holds
// it open for a driver's session.
void on_destroy(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.window = nullptr;
  shell.view = nullptr;
  if (shell.app) g_application_quit(G_APPLICATION(shell.app));
}

}  // namespace

WebKitWebView* create_main_window(Shell& shell) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                            "user-content-manager", shell.content, "settings", settings,
                                            "is-controlled-by-automation", shell.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(settings);
  shell.view = view;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell.window = window;
  if (shell.app) gtk_window_set_application(GTK_WINDOW(window), shell.app);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GdkGeometry hints{};
  hints.min_width = 800;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &shell);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &shell);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &shell);
  attach_file_drops(shell);
  watch_theme(shell);

  webkit_web_view_load_uri(view, page_start_uri().c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

void destroy_main_window(Shell& shell) {
  if (shell.window) gtk_widget_destroy(shell.window);
}

// ---- file drops

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Drags inside the page (and from other widgets of this program) stay WebKit's.
bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
  }
  return false;
}

Json position(const DropState& d) { return Json{{"x", d.x}, {"y", d.y}}; }

void cancel_pending_leave(DropState& d) {
  if (d.leave_source) g_source_remove(d.leave_source);
  d.leave_source = 0;
}

// Data requests still unanswered. Their answers are ours even when the drag
// has ended meanwhile; WebKit would load a dropped file as a page.
int pending_data = 0;

void request_paths(GtkWidget* widget, GdkDragContext* context, guint time) {
  ++pending_data;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!is_file_drag(context)) return FALSE;
  auto& shell = *static_cast<Shell*>(data);
  auto& d = shell.drop;
  cancel_pending_leave(d);
  if (!d.active) {
    d = DropState{};
    d.active = true;
    d.x = x;
    d.y = y;
    request_paths(widget, context, time);
  } else {
    d.x = x;
    d.y = y;
    if (d.have_paths) emit_event(shell, "drag-over", Json{{"position", position(d)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK reports a departure before every drop, so the leave waits a turn of the
// main loop in case a drop follows.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.drop.active || !is_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  cancel_pending_leave(shell.drop);
  shell.drop.leave_source = g_idle_add([](gpointer p) {
    auto& s = *static_cast<Shell*>(p);
    s.drop.leave_source = 0;
    s.drop = DropState{};
    emit_event(s, "drag-leave", Json::object());
    return G_SOURCE_REMOVE;
  }, &shell);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!is_file_drag(context)) return FALSE;
  auto& d = static_cast<Shell*>(data)->drop;
  cancel_pending_leave(d);
  d.active = true;
  d.dropping = true;
  d.x = x;
  d.y = y;
  request_paths(widget, context, time);
  return TRUE;
}

std::vector<std::string> dropped_paths(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u && *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  if (pending_data == 0) return;
  --pending_data;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto& shell = *static_cast<Shell*>(data);
  auto& d = shell.drop;
  if (!d.active) return;
  auto paths = dropped_paths(selection);
  if (d.dropping) {
    Json payload{{"paths", paths}, {"position", position(d)}};
    d = DropState{};
    gtk_drag_finish(context, TRUE, FALSE, time);
    emit_event(shell, "drag-drop", payload);
  } else if (!d.have_paths) {
    d.have_paths = true;
    d.paths = paths;
    emit_event(shell, "drag-enter", Json{{"paths", paths}, {"position", position(d)}});
  }
}

}  // namespace

void attach_file_drops(Shell& shell) {
  GtkWidget* view = GTK_WIDGET(shell.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &shell);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
}

// ---- automation (end-to-end test builds only)

#if QB_AUTOMATION
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.view) create_main_window(shell);
  return shell.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void allow_automation(Shell& shell) {
  // The driver's session asks for the window once it is connected.
  webkit_web_context_set_automation_allowed(shell.context, TRUE);
  g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}
#endif

}  // namespace qb::shell
