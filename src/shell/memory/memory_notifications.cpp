/*
 * Keeps posts and badge values in records on the loop thread, where tests copy them, arm a badge
 * failure or send a click through the base's clicked.
 */
#include "shell/memory/memory_notifications.h"

#include "shell/memory/memory_app.h"

namespace shell::memory {

MemoryNotifications::MemoryNotifications(MemoryApp& app) : NotificationHost(app) {}

MemoryNotifications::Records MemoryNotifications::records() {
  auto copy = app().run_on_main([this] { return records_; });
  return copy ? std::move(*copy) : Records{};
}

void MemoryNotifications::set_posting_needs_bundle(bool needs) {
  (void)app().run_on_main([&] { needs_bundle_ = needs; });
}

void MemoryNotifications::fail_next_badge(std::string message) {
  (void)app().run_on_main([&] { badge_failure_ = std::move(message); });
}

void MemoryNotifications::click(const std::string& identifier) {
  (void)app().run_on_main([&] { clicked(identifier); });
}

void MemoryNotifications::dismiss(const std::string&) {}

bool MemoryNotifications::has_click_handler() {
  // The qualified name reaches the base's method; unqualified, this would call itself without end.
  auto has = app().run_on_main([this] { return NotificationHost::has_click_handler(); });
  return has.ok() && *has;
}

void MemoryNotifications::post_impl(NotificationPost notification) {
  records_.posts.push_back(std::move(notification));
}

base::Result<void> MemoryNotifications::set_badge_count_impl(const std::string& label,
                                                             std::optional<std::int64_t> count) {
  // An armed failure is used up by one call, which leaves no badge record. Moving the message out
  // does not empty the optional, so reset is what lets the next call succeed.
  if (badge_failure_) {
    std::string message = std::move(*badge_failure_);
    badge_failure_.reset();
    return base::err(message);
  }
  records_.badges.emplace_back(label, count);
  return {};
}

}  // namespace shell::memory
