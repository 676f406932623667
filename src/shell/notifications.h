// The desktop's user-facing signals: notifications and their clicks, and the application's badge
// count.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace shell {

// One notification as it is posted: delivered at once, with no sound, badge or extras.
struct NotificationPost {
  std::string identifier;  // comes back to the click handler unchanged
  std::string title;
  std::string body;
  friend bool operator==(const NotificationPost&, const NotificationPost&) = default;
};

class App;

// The public calls may be made from any thread; they carry the work to the main thread, where
// every *_impl hook runs.
class NotificationHost {
 public:
  // Receives the identifier of a notification the user clicked (its default action). Dismissing a
  // notification, or any other action, calls nothing.
  using ClickHandler = std::function<void(const std::string& identifier)>;

  explicit NotificationHost(App& app) : app_(app) {}
  virtual ~NotificationHost() = default;
  NotificationHost(const NotificationHost&) = delete;
  NotificationHost& operator=(const NotificationHost&) = delete;

  // Whether this platform shows notifications only to a process that runs from an application
  // bundle (macOS: yes; desktops with a notification server: no).
  bool posting_needs_bundle();

  // Posts one notification and returns at once, never waiting for the main thread or the
  // notification server; a notification the server refuses or never receives is dropped silently.
  void post(NotificationPost notification);

  // Installs the handler for clicks; it runs on the main thread. Replaces an earlier handler.
  void set_click_handler(ClickHandler handler);

  // Shows `count` on the application's badge, or clears it with none, through the window `label`.
  // Fails with the shell's error text.
  base::Result<void> set_badge_count(const std::string& label, std::optional<std::int64_t> count);

 protected:
  // Main thread only.
  virtual bool posting_needs_bundle_impl() = 0;
  // Hands the notification on without waiting for the notification server.
  virtual void post_impl(NotificationPost notification) = 0;
  // `label` names a window.
  virtual base::Result<void> set_badge_count_impl(const std::string& label,
                                                  std::optional<std::int64_t> count) = 0;
  // Backends call it on the main thread when the user clicked the notification `identifier`.
  void clicked(const std::string& identifier);
  bool has_click_handler() const { return static_cast<bool>(handler_); }

  App& app() { return app_; }

 private:
  App& app_;
  ClickHandler handler_;  // main thread only
};

}  // namespace shell
