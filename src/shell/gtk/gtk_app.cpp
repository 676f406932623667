/*
 * Runs the application on GTK 3 and WebKitGTK: it builds the app, drives the GLib main loop and
 * carries out window and web view operations by label. The first activation registers the URI
 * schemes, runs the setup and reports Ready; later ones report Reopen. Window records sit in one
 * map owned by the app, which the operations search and from which a destroyed window is removed,
 * so a stale label gives an error instead of a dead pointer. Events pass through the bridge and
 * come back as scripts to evaluate. Work from other threads arrives as tasks posted to the main
 * loop.
 */
#include "shell/gtk/gtk_app.h"

#include <utility>

#include "base/fatal.h"
#include "shell/platform.h"

namespace shell {

// If the menu hook fails, its error is returned and the half-built app is destroyed on the way
// out.
base::Result<std::unique_ptr<App>> build_platform_app(Builder builder, AppContext context) {
  auto app = std::unique_ptr<App>(new gtk::GtkApp(std::move(builder), std::move(context)));
  // The application menu is built with the application, before the loop and the setup hook.
  if (auto menu = app->menus().run_app_menu_hook(); !menu) return std::move(menu).take_error();
  return app;
}

}  // namespace shell

namespace shell::gtk {

namespace {

// Whether a session bus can be reached. Without one, GApplication's registration fails and the
// run would end at once, so the application then runs as a non-unique one.
bool session_bus_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

// Carries a std::function through the gpointer of a GLib source. post_impl allocates it and
// free_posted deletes it.
struct PostedTask {
  std::function<void()> task;
};

// G_SOURCE_REMOVE takes the source off the loop, so a task runs once.
gboolean run_posted(gpointer data) {
  static_cast<PostedTask*>(data)->task();
  return G_SOURCE_REMOVE;
}

// The source's destroy notifier: it also frees a task whose source is removed before it ran.
void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

}  // namespace

// Must run on the main thread, since the constructing thread's id is what on_main_thread_impl
// later compares against.
GtkApp::GtkApp(Builder builder, AppContext context)
    : App(std::move(builder), std::move(context)),
      main_thread_(std::this_thread::get_id()),
      bridge_(*this, static_cast<BridgeHost&>(*this)) {
  // Comes before anything here that could start a child process, because it is meant for the
  // children inherited from before.
  reap_inherited_children();
  set_menu_hosts(&menus_, &window_state_);
  set_notification_host(&notification_host_);
  set_screen_host(&screens_);
  const std::string& id = this->context().identifier();
  GApplicationFlags flags = session_bus_available() ? G_APPLICATION_DEFAULT_FLAGS
                                                    : G_APPLICATION_NON_UNIQUE;
  // GTK accepts a null id, but an application without one is not unique, so a second launch would
  // not reach this process as an activation.
  application_ = gtk_application_new(
      g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, flags);
  g_signal_connect(application_, "activate", G_CALLBACK(&GtkApp::on_activate), this);

  // Window and web view share one label, so the bridge's web view label finds the window record. A
  // failed delivery is ignored: the window may already be gone.
  bridge_.set_deliver([this](const std::string& webview, const std::string& script,
                             const std::vector<Delivery>&) { (void)eval_impl(webview, script); });
}

GtkApp::~GtkApp() {
  // The process ends inside run(); this runs only when a build is abandoned.
  if (application_) g_object_unref(application_);
}

bool GtkApp::on_main_thread_impl() const { return std::this_thread::get_id() == main_thread_; }

// True means the task was queued, not that it has run. After the loop has ended the task is
// discarded and the answer is false. G_PRIORITY_DEFAULT puts tasks ahead of GTK's redraws and
// ordinary idle work.
bool GtkApp::post_impl(std::function<void()> task) {
  if (loop_ended_.load()) return false;
  // g_idle_add_full attaches to the default main context, which the main thread iterates; it
  // is safe to call from any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
  return true;
}

void GtkApp::exit_impl(int code) {
  // Stored before quitting because run_impl reads it once g_application_run returns, which happens
  // after control is back in the loop.
  exit_code_ = code;
  g_application_quit(G_APPLICATION(application_));
}

int GtkApp::run_impl(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
  loop_ended_ = true;
  // A requested code wins over GLib's status, even when it is 0: exit code 3 with status 0 gives
  // 3, and status 1 with no requested code gives 1.
  return exit_code_.value_or(status);
}

void GtkApp::on_activate(GApplication* application, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!self->activated_) {
    self->activated_ = true;
    // Windows are hidden, never closed, and the app may have none shown at all (only its tray
    // icon): the application lives until it is asked to quit.
    g_application_hold(application);
    // Schemes must be registered before the setup, which may create web views that load pages from
    // them.
    self->register_schemes();
    auto setup = self->run_setup();
    if (!setup) base::fatal(setup_failure_message(std::move(setup).take_error()));
    if (self->run_handler_) self->run_handler_(*self, RunEvent::Ready);
    return;
  }
  // A second launch while this one runs: GApplication hands its activation to this process.
  if (self->run_handler_) self->run_handler_(*self, RunEvent::Reopen);
}

// The pointer stays valid until forget erases the record, so code that runs later should look the
// label up again.
GtkWindowRecord* GtkApp::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkWindowRecord* GtkApp::find_view(WebKitWebView* view) {
  for (auto& [label, record] : windows_) {
    if (record->view == view) return record.get();
  }
  return nullptr;
}

void GtkApp::forget(GtkWindowRecord* record) {
  auto it = windows_.find(record->label);
  // Comparing the pointer as well as the label keeps a newer window under the same label from
  // being removed.
  if (it == windows_.end() || it->second.get() != record) return;
  // The window's children are destroyed after this runs, and WebKit may keep the web view and
  // its content manager alive a little longer: no signal may reach the record once it is freed.
  g_signal_handlers_disconnect_by_data(record->window, record);
  if (record->view) {
    g_signal_handlers_disconnect_by_data(record->view, record);
    if (WebKitUserContentManager* content =
            webkit_web_view_get_user_content_manager(record->view)) {
      g_signal_handlers_disconnect_by_data(content, record);
    }
  }
  // Drops the page's listeners while the record, and with it the label, still exists.
  bridge_.webview_destroyed(record->label);
  if (record->background) g_object_unref(record->background);
  // Frees the record, so this comes last and the caller must not use its pointer afterwards.
  windows_.erase(it);
}

// The handler runs synchronously and may set close_prevented on the event; whatever the event then
// holds decides whether the window stays.
void GtkApp::close_requested(GtkWindowRecord* record, bool& keep) {
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  if (builder().window_event_handler) builder().window_event_handler(*this, record->label, event);
  keep = event.close_prevented;
}

bool GtkApp::has_window_impl(const std::string& label) { return find(label) != nullptr; }

base::Result<void> GtkApp::show_impl(const std::string& label) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  // Shows the window widget alone; unlike gtk_widget_show_all it leaves the visibility of its
  // children as it was.
  gtk_widget_show(GTK_WIDGET(record->window));
  return {};
}

base::Result<void> GtkApp::hide_impl(const std::string& label) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  // The record, the web view and its page listeners survive hiding, so show_impl brings back the
  // same page.
  gtk_widget_hide(GTK_WIDGET(record->window));
  return {};
}

base::Result<void> GtkApp::focus_impl(const std::string& label) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  // Also shows the window if it was hidden.
  gtk_window_present(record->window);
  return {};
}

base::Result<void> GtkApp::unminimize_impl(const std::string& label) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  gtk_window_deiconify(record->window);
  return {};
}

base::Result<void> GtkApp::destroy_impl(const std::string& label) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  gtk_widget_destroy(GTK_WIDGET(record->window));  // its "destroy" handler forgets the record
  // The record has been freed by now, so nothing may read it here.
  return {};
}

base::Result<void> GtkApp::navigate_impl(const std::string& label, const base::Url& url) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  // Starts the load and returns; success does not mean that the page has loaded.
  webkit_web_view_load_uri(record->view, url.href().c_str());
  return {};
}

base::Result<void> GtkApp::eval_impl(const std::string& label, std::string script) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  // Evaluation is asynchronous and no callback is given, so the script's result or exception is
  // not reported. Success means the script was handed to WebKit.
  webkit_web_view_evaluate_javascript(record->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

base::Result<base::Url> GtkApp::current_url_impl(const std::string& label) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  const char* uri = webkit_web_view_get_uri(record->view);
  if (!uri) return base::err("the web view of " + label + " shows no page");
  auto url = base::Url::parse(uri);
  if (!url) return base::err("the web view of " + label + " shows an address that is not a URL");
  return *url;
}

base::Result<void> GtkApp::set_theme_impl(const std::string& label, Theme theme) {
  // The label is checked for existence and has no other effect: Dark for "island" darkens "main"
  // too.
  if (!find(label)) return no_window(label);
  // GTK 3 has no per-window theme variant: the preference applies to every window of the app.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               theme == Theme::Dark ? TRUE : FALSE, nullptr);
  return {};
}

namespace {

std::string css_colour(Rgba c) {
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
         "," + std::to_string(c.a / 255.0) + ")";
}

}  // namespace

base::Result<void> GtkApp::set_background_impl(const std::string& label, Rgba colour) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  // One provider per window, created on first use and owned by the record. Later calls reload it,
  // so style rules do not pile up. It is attached to this window's own style context, which leaves
  // other windows alone.
  if (!record->background) {
    record->background = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(record->window)),
                                   GTK_STYLE_PROVIDER(record->background),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  record->background_colour = colour;
  std::string css = "window { background-color: " + css_colour(colour) + "; }";
  gtk_css_provider_load_from_data(record->background, css.c_str(), -1, nullptr);
  return {};
}

base::Result<void> GtkApp::set_webview_background_impl(const std::string& label, Rgba colour) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  // GdkRGBA takes fractions from 0 to 1: a channel of 255 becomes 1.0 and 51 becomes 0.2.
  GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
  webkit_web_view_set_background_color(record->view, &rgba);
  return {};
}

base::Result<void> GtkApp::emit_impl(std::string_view event, std::string payload_json,
                                     const EventTarget& target) {
  // Without a label the event goes to listeners in all windows. The bridge picks them and calls
  // back into eval_impl through the function set in the constructor.
  return bridge_.emit(event, payload_json, target.label);
}

base::Result<void> GtkApp::toggle_maximize(const std::string& label) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  // Asks GTK for the current state instead of keeping a flag, so a change made by the user or the
  // window manager is taken into account.
  if (gtk_window_is_maximized(record->window)) {
    gtk_window_unmaximize(record->window);
  } else {
    gtk_window_maximize(record->window);
  }
  return {};
}

base::Result<void> GtkApp::start_dragging(const std::string& label) {
  GtkWindowRecord* record = find(label);
  if (!record) return no_window(label);
  // The window manager needs the button, root position and time of the real press to take over the
  // pointer, so a drag cannot start without a recorded one.
  if (!record->press) return base::err("no mouse button is held in the window");
  const GdkEventButton& press = *record->press;
  gtk_window_begin_move_drag(record->window, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  return {};
}

}  // namespace shell::gtk
