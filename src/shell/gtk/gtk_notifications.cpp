#include "shell/gtk/gtk_notifications.h"

#include <libnotify/notify.h>

#include <utility>

#include "shell/gtk/gtk_app.h"

namespace shell::gtk {

namespace {

// Where the launcher-entry signal comes from; docks and task bars listen on the interface.
constexpr const char* kLauncherPath = "/com/brivet/desktop/LauncherEntry";
constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";

struct ClickData {
  GtkNotifications* host;
  std::string identifier;
};

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto* click = static_cast<ClickData*>(data);
  click->host->default_action(click->identifier);
}

void free_click_data(gpointer data) { delete static_cast<ClickData*>(data); }

// The server closed the notification (expired, dismissed or clicked): drop the reference that
// kept it, and with it its action, alive.
void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

}  // namespace

GtkNotifications::GtkNotifications(GtkApp& app) : NotificationHost(app), gtk_app_(app) {}

GtkNotifications::~GtkNotifications() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (poster_.joinable()) poster_.join();
  if (bus_) g_object_unref(bus_);
}

void GtkNotifications::post_impl(NotificationPost notification) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(notification));
    if (!poster_.joinable()) poster_ = std::thread([this] { poster(); });
  }
  wake_.notify_one();
}

void GtkNotifications::poster() {
  // Signals of libnotify's bus proxy (actions, closing) are delivered in the default main
  // context, which the main thread runs: this thread pushes no context of its own.
  bool ready = notify_is_initted() || notify_init(gtk_app_.context().product_name().c_str());
  for (;;) {
    NotificationPost next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!ready) continue;
    NotifyNotification* notification =
        notify_notification_new(next.title.c_str(), next.body.c_str(), nullptr);
    notify_notification_add_action(notification, "default", "Open", on_default_action,
                                   new ClickData{this, std::move(next.identifier)},
                                   free_click_data);
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), nullptr);
    g_object_ref(notification);  // released when the server closes it
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      // No server, or it refused: nothing will close it, and nobody is told.
      g_clear_error(&error);
      g_object_unref(notification);
    }
    g_object_unref(notification);
  }
}

base::Result<GDBusConnection*> GtkNotifications::session_bus() {
  if (bus_) return bus_;
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    std::string message = error ? error->message : "no session bus";
    g_clear_error(&error);
    return base::err(message);
  }
  return bus_;
}

base::Result<void> GtkNotifications::set_badge_count_impl(const std::string&,
                                                          std::optional<std::int64_t> count) {
  auto bus = session_bus();
  if (!bus) return std::move(bus).take_error();
  std::string uri = "application://" + gtk_app_.context().identifier() + ".desktop";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value()));
  GError* error = nullptr;
  gboolean sent = g_dbus_connection_emit_signal(
      *bus, nullptr, kLauncherPath, kLauncherInterface, "Update",
      g_variant_new("(sa{sv})", uri.c_str(), &properties), &error);
  if (!sent) {
    std::string message = error ? error->message : "the badge could not be sent";
    g_clear_error(&error);
    return base::err(message);
  }
  return {};
}

}  // namespace shell::gtk
