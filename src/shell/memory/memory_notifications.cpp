#include "shell/memory/memory_notifications.h"

#include "shell/memory/memory_app.h"

namespace shell::memory {

MemoryNotifications::Records MemoryNotifications::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void MemoryNotifications::click(const std::string& identifier) {
  ClickHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (!handler) return;
  (void)app_.run_on_main([&] { handler(identifier); });
}

void MemoryNotifications::dismiss(const std::string&) {}

void MemoryNotifications::post(NotificationPost notification) {
  std::lock_guard lock(mutex_);
  records_.posts.push_back(std::move(notification));
}

void MemoryNotifications::set_click_handler(ClickHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

base::Result<void> MemoryNotifications::set_badge_count(const std::string& label,
                                                        std::optional<std::int64_t> count) {
  if (!app_.has_window(label)) return App::no_window(label);
  std::lock_guard lock(mutex_);
  if (badge_failure_) {
    std::string message = std::move(*badge_failure_);
    badge_failure_.reset();
    return base::err(message);
  }
  records_.badges.emplace_back(label, count);
  return {};
}

TitleBarPreferences MemoryNotifications::title_bar_preferences() {
  std::lock_guard lock(mutex_);
  ++records_.preference_reads;
  return preferences_;
}

base::Result<NativeWindow> MemoryNotifications::native_window(const std::string& label) {
  if (!app_.has_window(label)) return App::no_window(label);
  return NativeWindow{label};
}

void MemoryNotifications::miniaturize(const NativeWindow& window) {
  std::lock_guard lock(mutex_);
  records_.actions.emplace_back(window.label, Action::Miniaturize);
}

void MemoryNotifications::zoom(const NativeWindow& window) {
  std::lock_guard lock(mutex_);
  records_.actions.emplace_back(window.label, Action::Zoom);
}

}  // namespace shell::memory
