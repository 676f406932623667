/*
 * Carries small pieces of work to the GTK main thread through run_on_main and hands plain values
 * back to the calling thread. The window probes first turn a label into a GtkWindowRecord, then
 * into its GdkWindow, X id, menu bar or web view, and a null at one step makes the next step fail
 * quietly. Script evaluation is the exception to one hop per answer: it starts on the main thread,
 * and a later WebKit callback fulfils a promise that the caller waits on. LauncherWatch keeps a
 * bus subscription whose callback appends to a list under a mutex.
 */
#include "shell/gtk/testing/gtk_probe.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <future>
#include <memory>
#include <thread>

#include "shell/gtk/gtk_app.h"

namespace shell::gtk::probe {

namespace {

// An App that is not a GtkApp and a label without a window both come back as null, which the
// helpers below accept, so callers need only one check.
GtkWindowRecord* record_of(App& app, const std::string& label) {
  auto* gtk = dynamic_cast<GtkApp*>(&app);
  return gtk ? gtk->find(label) : nullptr;
}

// Null on a GDK backend other than X11, such as Wayland, where the X11 macros below would be
// applied to the wrong type of display.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// A GTK widget has no GdkWindow until it is realized, so a window that exists but was never
// realized gives none here.
std::optional<Window> xid_of(GtkWindowRecord* record) {
  if (!record) return std::nullopt;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(record->window));
  if (!native || !GDK_IS_X11_WINDOW(native)) return std::nullopt;
  return GDK_WINDOW_XID(native);
}

// Looks only at the direct children of the window's single child, the outer container. A menu bar
// nested deeper is not found, and the first one wins.
GtkWidget* menu_bar_of(GtkWindowRecord* record) {
  if (!record) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(record->window));
  if (!child || !GTK_IS_CONTAINER(child)) return nullptr;
  GtkWidget* bar = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(child));
  for (GList* at = children; at; at = at->next) {
    if (GTK_IS_MENU_BAR(at->data)) {
      bar = GTK_WIDGET(at->data);
      break;
    }
  }
  // Frees the list cells alone. The widgets still belong to their container, so the pointer
  // returned is borrowed.
  g_list_free(children);
  return bar;
}

std::string label_of(GtkWidget* item) {
  if (!GTK_IS_MENU_ITEM(item)) return {};
  const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return text ? text : "";
}

// Compares the whole label exactly. With duplicate labels the first child in container order is
// taken.
GtkWidget* child_labelled(GtkWidget* shell, const std::string& text) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* at = children; at; at = at->next) {
    if (label_of(GTK_WIDGET(at->data)) == text) {
      found = GTK_WIDGET(at->data);
      break;
    }
  }
  g_list_free(children);
  return found;
}

}  // namespace

std::optional<XGeometry> x_geometry(App& app, const std::string& label) {
  auto result = app.run_on_main([&]() -> std::optional<XGeometry> {
    Display* display = x_display();
    auto xid = xid_of(record_of(app, label));
    if (!display || !xid) return std::nullopt;
    // Waits until the server has handled the requests sent so far, so that a move or resize just
    // made through GTK counts. False keeps the queued events, which GDK still has to read.
    XSync(display, False);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, *xid, &attributes)) return std::nullopt;
    Window child = 0;
    int x = 0, y = 0;
    // The attributes give x and y relative to the parent, which is the window manager's frame once
    // it has reparented the window. Translating the point (0, 0) to the root gives the screen
    // position: with a frame at (100, 50) and the client area at (4, 30) inside it, this yields
    // (104, 80).
    XTranslateCoordinates(display, *xid, attributes.root, 0, 0, &x, &y, &child);
    // IsViewable also requires that the ancestors are mapped; a mapped window inside an unmapped
    // frame is not viewable.
    return XGeometry{x, y, attributes.width, attributes.height, attributes.map_state == IsViewable};
  });
  // The outer result tells whether the hop to the main thread worked, the inner one whether there
  // was an answer. Both failures become none.
  return result ? *result : std::nullopt;
}

// Needs no XSync, since the id is read from the GDK window and not from attributes that the server
// may still be changing.
std::optional<unsigned long> x_window(App& app, const std::string& label) {
  auto result = app.run_on_main([&]() -> std::optional<unsigned long> {
    auto xid = xid_of(record_of(app, label));
    if (!xid) return std::nullopt;
    return static_cast<unsigned long>(*xid);
  });
  return result ? *result : std::nullopt;
}

std::optional<std::pair<int, int>> x_screen_size(App& app) {
  auto result = app.run_on_main([]() -> std::optional<std::pair<int, int>> {
    Display* display = x_display();
    if (!display) return std::nullopt;
    XSync(display, False);
    XWindowAttributes root{};
    // Asks the server for the root window's size instead of using DisplayWidth, which reads a
    // value that Xlib keeps on the client side.
    if (!XGetWindowAttributes(display, DefaultRootWindow(display), &root)) return std::nullopt;
    return std::pair{root.width, root.height};
  });
  return result ? *result : std::nullopt;
}

std::optional<WindowFlags> window_flags(App& app, const std::string& label) {
  auto result = app.run_on_main([&]() -> std::optional<WindowFlags> {
    GtkWindowRecord* record = record_of(app, label);
    GdkWindow* native = record ? gtk_widget_get_window(GTK_WIDGET(record->window)) : nullptr;
    if (!native) return std::nullopt;
    // GDK updates this state when the main loop handles the window manager's events, so a change
    // just asked for may not show yet. Callers that wait for one have to ask again.
    GdkWindowState state = gdk_window_get_state(native);
    return WindowFlags{(state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                       (state & GDK_WINDOW_STATE_ICONIFIED) != 0};
  });
  return result ? *result : std::nullopt;
}

void set_titlebar_double_click(App& app, const std::string& action) {
  (void)app.run_on_main([&] {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      // Changes the setting for the whole process, not for one window, and it stays until it is
      // set again. The closing null ends the property list.
      g_object_set(settings, "gtk-titlebar-double-click", action.c_str(), nullptr);
    }
  });
}

bool has_input_focus(App& app, const std::string& label) {
  auto result = app.run_on_main([&]() -> bool {
    Display* display = x_display();
    auto xid = xid_of(record_of(app, label));
    if (!display || !xid) return false;
    XSync(display, False);
    Window focus = 0;
    int revert = 0;
    // The focus may be None (0) or PointerRoot instead of a real window. The loop below starts
    // with neither, and the answer is then false.
    XGetInputFocus(display, &focus, &revert);
    // The focus window itself, or one of the window's descendants.
    for (Window at = focus; at != 0 && at != PointerRoot;) {
      // Climbs from the focus window towards the root. If the focus is on 0x30, whose parent is
      // 0x20, whose parent is the wanted 0x10, the third round matches.
      if (at == *xid) return true;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
      // Xlib allocates the child list even though only the parent is wanted, so it is freed on
      // each round.
      if (children) XFree(children);
      if (at == root) break;
      at = parent;
    }
    return false;
  });
  return result && *result;
}

std::vector<std::string> menu_bar_labels(App& app, const std::string& label) {
  auto result = app.run_on_main([&]() -> std::vector<std::string> {
    GtkWidget* bar = menu_bar_of(record_of(app, label));
    std::vector<std::string> labels;
    if (!bar || !gtk_widget_get_visible(bar)) return labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* at = children; at; at = at->next) {
      // Hidden items are left out, so an index into the answer counts visible items and may differ
      // from the item's place in the bar.
      if (gtk_widget_get_visible(GTK_WIDGET(at->data)))
        labels.push_back(label_of(GTK_WIDGET(at->data)));
    }
    g_list_free(children);
    return labels;
  });
  return result ? *result : std::vector<std::string>{};
}

// Walks one menu level per label. For {"File", "Open"} it finds File in the bar, takes its
// submenu, finds Open there and activates that. An empty path leaves no item and answers false.
bool activate_menu_item(App& app, const std::string& label, const std::vector<std::string>& path) {
  auto result = app.run_on_main([&]() -> bool {
    GtkWidget* shell = menu_bar_of(record_of(app, label));
    GtkWidget* item = nullptr;
    for (const auto& text : path) {
      if (!shell) return false;
      item = child_labelled(shell, text);
      if (!item) return false;
      // Null for an item without a submenu. That is fine for the last label, but a further label
      // then fails at the top of the loop.
      shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    }
    // Takes the ancestors into account too, so an enabled item inside a disabled menu is refused.
    if (!item || !gtk_widget_is_sensitive(item)) return false;
    // Emits the signal synchronously: its handlers have run on the main thread by the time this
    // returns.
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return true;
  });
  return result && *result;
}

// True means that the message was sent, not that the window closed. The application handles it
// later on its main loop and may refuse.
bool request_close(App& app, const std::string& label) {
  auto result = app.run_on_main([&]() -> bool {
    Display* display = x_display();
    auto xid = xid_of(record_of(app, label));
    if (!display || !xid) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *xid;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the payload an array of longs, which is why data.l is filled below.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window,
    // which here is this process itself.
    bool sent = XSendEvent(display, *xid, False, NoEventMask, &event) != 0;
    // XSendEvent only buffers the request; the flush pushes it out without waiting for the server.
    XFlush(display);
    return sent;
  });
  return result && *result;
}

// Polls from the calling thread and sleeps there, so the main loop stays free to carry the load
// forward. The deadline is checked after the probe, so even a zero timeout looks once.
bool wait_loaded(App& app, const std::string& label, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto loaded = app.run_on_main([&]() -> bool {
      GtkWindowRecord* record = record_of(app, label);
      // A view that has not begun to load is not loading either. Requiring a URI keeps it from
      // counting as finished.
      return record && webkit_web_view_get_uri(record->view) &&
             !webkit_web_view_is_loading(record->view);
    });
    if (loaded && *loaded) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// Lives on the heap because the callback may come after evaluate() has timed out and returned.
struct Evaluation {
  std::promise<base::Result<nlohmann::json>> answer;
};

// Runs on the main thread when WebKit has finished, and takes ownership of the Evaluation, so each
// path out of here frees it.
void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::string message = error ? error->message : "the script gave no value";
    g_clear_error(&error);
    evaluation->answer.set_value(base::err(message));
    return;
  }
  nlohmann::json json;
  // Undefined has no JSON form, so it skips the conversion and leaves the default, a JSON null.
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    // Parsing with exceptions off yields a discarded value for malformed text, so nothing is
    // thrown through the C callback that called this.
    json = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
    g_free(text);
  }
  g_object_unref(value);
  evaluation->answer.set_value(std::move(json));
}

}  // namespace

// Must not run on the main thread: the wait below would block the loop that has to deliver the
// callback, and the call would end in its timeout.
base::Result<nlohmann::json> evaluate(App& app, const std::string& label,
                                      const std::string& expression,
                                      std::chrono::milliseconds timeout) {
  auto* evaluation = new Evaluation;
  // Taken before the script starts, because the callback may delete the Evaluation as soon as the
  // main loop runs again.
  auto future = evaluation->answer.get_future();
  auto started = app.run_on_main([&]() -> bool {
    GtkWindowRecord* record = record_of(app, label);
    if (!record) return false;
    // From here the callback owns the Evaluation, and this function must not touch it again. The
    // -1 tells WebKit that the script ends at its null byte.
    webkit_web_view_evaluate_javascript(record->view, expression.c_str(), -1, nullptr, nullptr,
                                        nullptr, evaluated, evaluation);
    return true;
  });
  if (!started || !*started) {
    // Without a window no callback was registered, so nothing else would free the object.
    delete evaluation;
    return App::no_window(label);
  }
  if (future.wait_for(timeout) != std::future_status::ready) {
    return base::err("the page did not answer in time");  // the evaluation frees itself later
  }
  return future.get();
}

bool owns_bus_name(App& app) {
  auto result = app.run_on_main([&]() -> bool {
    GApplication* application = g_application_get_default();
    if (!application) return false;
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const char* id = g_application_get_application_id(application);
    if (!bus || !id || g_dbus_connection_is_closed(bus)) return false;
    GError* error = nullptr;
    // Blocks the main thread until the bus replies. A name without an owner comes back as an
    // error, hence false.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", id), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      return false;
    }
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    // The bus answers with the owner's unique name, such as ":1.42", which is compared with this
    // connection's own. The text is borrowed from the reply, so the reply is released only
    // afterwards.
    bool ours = owner && g_strcmp0(owner, g_dbus_connection_get_unique_name(bus)) == 0;
    g_variant_unref(reply);
    return ours;
  });
  return result && *result;
}

// The mutex guards the updates, which the main thread appends and other threads read. The bus and
// the subscription are used on the main thread only.
struct LauncherWatch::State {
  mutable std::mutex mutex;
  std::vector<LauncherUpdate> updates;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
};

namespace {

void on_launcher_update(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  auto* state = static_cast<LauncherWatch::State*>(data);
  // The signal may come from any sender, so its shape is checked before g_variant_get, which
  // requires a matching type.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
  const char* application = nullptr;
  GVariant* properties = nullptr;
  g_variant_get(parameters, "(&s@a{sv})", &application, &properties);
  LauncherUpdate update;
  update.application = application ? application : "";
  // A missing key or one of another type leaves the default. A count of int64 3 with count-visible
  // true gives {3, true}; without a count it gives {0, true}.
  g_variant_lookup(properties, "count", "x", &update.count);
  // The "b" format writes a gboolean, which is as wide as an int, so it cannot write straight into
  // the bool field.
  gboolean visible = FALSE;
  g_variant_lookup(properties, "count-visible", "b", &visible);
  update.count_visible = visible;
  g_variant_unref(properties);
  std::lock_guard lock(state->mutex);
  state->updates.push_back(std::move(update));
}

}  // namespace

LauncherWatch::LauncherWatch(App& app) : app_(app), state_(std::make_shared<State>()) {
  (void)app_.run_on_main([this] {
    state_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!state_->bus) return;
    // Subscribing on the main thread matters: GDBus delivers signals in the main context of the
    // thread that subscribed. The null sender and path accept updates from any application.
    state_->subscription = g_dbus_connection_signal_subscribe(
        state_->bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_launcher_update, state_.get(), nullptr);
    // The subscription's match rule is in place once the bus has answered a call after it.
    GVariant* reply = g_dbus_connection_call_sync(
        state_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  });
}

LauncherWatch::~LauncherWatch() {
  // The task holds its own share of the state, so the state lasts until the subscription is gone.
  // Unsubscribing happens on the thread that runs the callback, so the two cannot overlap.
  auto state = state_;
  (void)app_.run_on_main([state] {
    if (state->bus && state->subscription) {
      g_dbus_connection_signal_unsubscribe(state->bus, state->subscription);
    }
    if (state->bus) g_object_unref(state->bus);
  });
}

std::vector<LauncherUpdate> LauncherWatch::updates() const {
  // Copies the list under the lock, as the main thread may be appending to it.
  std::lock_guard lock(state_->mutex);
  return state_->updates;
}

}  // namespace shell::gtk::probe
