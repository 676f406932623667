// Creating a window with its web view, and the signals that carry the window's policies: which
// navigations load, which media requests are granted, close requests, pointer presses for drag
// regions, page loads that drop a page's event listeners, and the page shown when a load fails.
#include <string>
#include <utility>

#include "shell/gtk/gtk_app.h"
#include "shell/policy.h"

namespace shell::gtk {

namespace {

// Navigations of the main frame and of sub-frames, and requests for new windows, go through
// the window's navigation policy. A target that is not a URL is let through without asking.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own decision
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  auto target = uri ? base::Url::parse(uri) : std::nullopt;
  if (!target || !record->spec.navigation_policy) return FALSE;
  if (record->spec.navigation_policy(*target)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  MediaRequest media;  // neither device: asked as "other"
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* user_media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    media.microphone = webkit_user_media_permission_is_for_audio_device(user_media);
    media.camera = webkit_user_media_permission_is_for_video_device(user_media);
  }
  PermissionAnswer answer = decide_media_request(record->spec.permission_policy, record->label, media);
  // WebKitGTK shows no prompt of its own, so a policy that leaves the choice to the user is
  // answered with a denial, like every request that no policy grants.
  if (answer == PermissionAnswer::Grant) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  // A new document in the main frame: the old page and its listeners are gone.
  if (event == WEBKIT_LOAD_STARTED) record->app->bridge().page_load_started(record->label);
  if (event == WEBKIT_LOAD_FINISHED) record->failure_page_loading = false;
}

std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string css_rgb(Rgba c) {
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

}  // namespace

std::string load_failed_page(const std::string& address, const std::string& error,
                             Rgba background) {
  // Light text on a dark window, dark text on a light one.
  double luminance = 0.2126 * background.r + 0.7152 * background.g + 0.0722 * background.b;
  Rgba text = luminance < 128 ? Rgba{236, 236, 236, 255} : Rgba{28, 28, 30, 255};
  return "<!doctype html><html><head><meta charset=\"utf-8\">"
         "<title>The page could not be loaded</title><style>"
         "html,body{margin:0;min-height:100%;background:" + css_rgb(background) + ";color:" +
         css_rgb(text) + ";font:15px/1.5 sans-serif}"
         "main{max-width:38em;margin:0 auto;padding:12vh 2em}"
         "h1{font-size:20px;font-weight:600;margin:0 0 1em}"
         "code{font-family:monospace;word-break:break-all}"
         "</style></head><body><main><h1>The page could not be loaded</h1>"
         "<p>Brivet could not load <code id=\"address\">" + escape_html(address) + "</code>.</p>"
         "<p id=\"error\">" + escape_html(error) + "</p>"
         "<p>Check the network connection, then choose Go &gt; Reload to try again.</p>"
         "</main></body></html>";
}

namespace {

// A load of the main frame failed (no network, a proxy that refuses, a name that does not
// resolve): WebKit's own error page would be drawn in its colours on the window's background, so
// the window shows a page of ours instead, at the failed address, which a reload tries again.
// Loads that were stopped on purpose (by a navigation policy, a newer load or a download) show
// nothing.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  // The failure page itself did not load: WebKit's own page is all there is.
  if (record->failure_page_loading) {
    record->failure_page_loading = false;
    return FALSE;
  }
  if (!error || !failing_uri) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
    return FALSE;
  }
  Rgba background = record->background_colour.value_or(
      record->spec.webview_background.value_or(Rgba{255, 255, 255, 255}));
  std::string page = load_failed_page(failing_uri, error->message ? error->message : "", background);
  record->failure_page_loading = true;
  webkit_web_view_load_alternate_html(view, page.c_str(), failing_uri, failing_uri);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  if (event->type == GDK_BUTTON_PRESS) record->press = *event;
  return FALSE;  // the page gets the press too
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<GtkWindowRecord*>(data)->press.reset();
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  bool keep = false;
  record->app->close_requested(record, keep);
  return keep ? TRUE : FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  record->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  record->app->forget(record);  // frees the record
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* record = static_cast<GtkWindowRecord*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  record->app->handle_script_message(record, message);
}

}  // namespace

void connect_window_signals(GtkWindowRecord* record) {
  g_signal_connect(record->view, "decide-policy", G_CALLBACK(on_decide_policy), record);
  g_signal_connect(record->view, "permission-request", G_CALLBACK(on_permission_request), record);
  g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), record);
  g_signal_connect(record->view, "load-failed", G_CALLBACK(on_load_failed), record);
  g_signal_connect(record->view, "button-press-event", G_CALLBACK(on_button_press), record);
  g_signal_connect(record->view, "button-release-event", G_CALLBACK(on_button_release), record);
  g_signal_connect(record->window, "delete-event", G_CALLBACK(on_delete_event), record);
  g_signal_connect(record->window, "window-state-event", G_CALLBACK(on_window_state), record);
  g_signal_connect(record->window, "destroy", G_CALLBACK(on_destroy), record);
}

base::Result<void> GtkApp::create_window_impl(WindowSpec spec) {
  if (find(spec.label)) {
    return base::err("a window with the label `" + spec.label + "` already exists");
  }
  register_schemes();

  auto owned = std::make_unique<GtkWindowRecord>();
  GtkWindowRecord* record = owned.get();
  record->label = spec.label;
  record->app = this;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (has_page_interface(spec.label)) {
    // Top frame only: a script message carries neither frame nor origin, so a cross-origin
    // iframe that had the interface could call as the top page.
    std::string source = bridge_.script_for(spec.label, spec.label);
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_script_message),
                     record);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
  }
  // A later window's view shares the main window's web process (the island beside it), which
  // spares a process of a hundred and more megabytes; its own content manager keeps its page
  // interface speaking for its own label, and its policies stay its own.
  GtkWindowRecord* main = find("main");
  WebKitWebView* related = main ? main->view : nullptr;
  record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "related-view", related, nullptr));
  g_object_unref(content);  // the web view holds it

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = GTK_WINDOW(window);
  gtk_window_set_application(record->window, application_);
  // The title bar is the window manager's: a page that draws its own (a transparent title bar on
  // macOS) gets a plain decorated window with the given title here.
  gtk_window_set_title(record->window, spec.title.c_str());
  gtk_window_set_default_size(record->window, static_cast<gint>(spec.inner_size.width),
                              static_cast<gint>(spec.inner_size.height));
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(spec.min_inner_size->width);
    hints.min_height = static_cast<gint>(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(record->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(record->window, spec.resizable);
  gtk_window_set_decorated(record->window, spec.decorations);
  gtk_window_set_keep_above(record->window, spec.always_on_top);
  if (spec.visible_on_all_workspaces) gtk_window_stick(record->window);
  if (!spec.focused) {
    gtk_window_set_focus_on_map(record->window, FALSE);
    gtk_window_set_accept_focus(record->window, FALSE);
  }
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(record->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record->view));
  gtk_widget_show(GTK_WIDGET(record->view));

  record->spec = std::move(spec);
  windows_.emplace(record->label, std::move(owned));
  connect_window_signals(record);
  menus_.window_created(record);
  window_state_.window_created(record);

  if (record->spec.theme) (void)set_theme_impl(record->label, *record->spec.theme);
  if (record->spec.background) (void)set_background_impl(record->label, *record->spec.background);
  if (record->spec.webview_background && !record->spec.transparent) {
    (void)set_webview_background_impl(record->label, *record->spec.webview_background);
  }

  webkit_web_view_load_uri(record->view, record->spec.url.href().c_str());
  if (record->spec.visible) {
    if (record->spec.focused) {
      gtk_window_present(record->window);
    } else {
      gtk_widget_show(window);
    }
  }
  return {};
}

}  // namespace shell::gtk
