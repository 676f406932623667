// The in-memory notification host: exact records of posts, badge values and title-bar actions, a
// preference pair that tests set, and clicks that tests make.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/notifications.h"

namespace shell::memory {

class MemoryApp;

class MemoryNotifications : public NotificationHost {
 public:
  explicit MemoryNotifications(MemoryApp& app) : app_(app) {}

  enum class Action { Miniaturize, Zoom };
  struct Records {
    std::vector<NotificationPost> posts;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> badges;  // label, count
    std::vector<std::pair<std::string, Action>> actions;                     // label, action
    int preference_reads = 0;
  };
  // A copy of the records. Any thread.
  Records records() const;

  // --- what tests set or do ------------------------------------------------------------------
  void set_posting_needs_bundle(bool needs) {
    std::lock_guard lock(mutex_);
    needs_bundle_ = needs;
  }
  void set_title_bar_preferences(TitleBarPreferences preferences) {
    std::lock_guard lock(mutex_);
    preferences_ = std::move(preferences);
  }
  // The next set_badge_count fails with `message`.
  void fail_next_badge(std::string message) {
    std::lock_guard lock(mutex_);
    badge_failure_ = std::move(message);
  }
  // The user clicks the notification `identifier`: the click handler runs on the loop thread, and
  // this returns once it has. Any thread but the loop thread.
  void click(const std::string& identifier);
  // The user dismisses it: nothing is told. Any thread.
  void dismiss(const std::string& identifier);
  bool has_click_handler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
  }

  // --- the host --------------------------------------------------------------------------------
  bool posting_needs_bundle() const override {
    std::lock_guard lock(mutex_);
    return needs_bundle_;
  }
  void post(NotificationPost notification) override;
  void set_click_handler(ClickHandler handler) override;
  base::Result<void> set_badge_count(const std::string& label,
                                     std::optional<std::int64_t> count) override;
  TitleBarPreferences title_bar_preferences() override;
  base::Result<NativeWindow> native_window(const std::string& label) override;
  void miniaturize(const NativeWindow& window) override;
  void zoom(const NativeWindow& window) override;

 private:
  MemoryApp& app_;
  mutable std::mutex mutex_;
  Records records_;
  bool needs_bundle_ = false;
  TitleBarPreferences preferences_;
  std::optional<std::string> badge_failure_;
  ClickHandler handler_;
};

}  // namespace shell::memory
