// Notifications through the desktop's notification server (libnotify) and the badge through the
// launcher-entry signal on the session bus.
// Private to src/shell/gtk/.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "shell/notifications.h"

namespace shell::gtk {

class GtkApp;

class GtkNotifications : public NotificationHost {
 public:
  explicit GtkNotifications(GtkApp& app);
  ~GtkNotifications() override;
  GtkNotifications(const GtkNotifications&) = delete;
  GtkNotifications& operator=(const GtkNotifications&) = delete;

  // A click on the notification `identifier`'s default action. Main thread.
  void default_action(const std::string& identifier) { clicked(identifier); }

 protected:
  bool posting_needs_bundle_impl() override { return false; }
  void post_impl(NotificationPost notification) override;
  base::Result<void> set_badge_count_impl(const std::string& label,
                                          std::optional<std::int64_t> count) override;

 private:
  // The poster thread: shows queued notifications one by one, so that a slow or missing
  // notification server never holds up the caller or the main thread.
  void poster();
  // The session bus, connected on first use. Main thread.
  base::Result<GDBusConnection*> session_bus();

  GtkApp& gtk_app_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<NotificationPost> queue_;  // guarded by mutex_
  bool stopping_ = false;               // guarded by mutex_
  std::thread poster_;                  // started by the first post, under mutex_

  GDBusConnection* bus_ = nullptr;  // main thread only
};

}  // namespace shell::gtk
