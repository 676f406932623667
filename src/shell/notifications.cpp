/*
 * Carries each public call to the main thread, where the handler and the platform hooks are used,
 * so `handler_` needs no lock.
 */
#include "shell/notifications.h"

#include <utility>

#include "shell/app.h"

namespace shell {

bool NotificationHost::posting_needs_bundle() {
  auto needs = app_.run_on_main([this] { return posting_needs_bundle_impl(); });
  // A failed run on the main thread also answers false.
  return needs.ok() && *needs;
}

void NotificationHost::post(NotificationPost notification) {
  // A loop that no longer takes work drops it, as a server that never receives it would.
  (void)app_.run_or_post(
      [this, notification = std::move(notification)]() mutable { post_impl(std::move(notification)); });
}

// Capturing by reference works because run_on_main waits; post may return earlier, so it moves its
// notification into the lambda.
void NotificationHost::set_click_handler(ClickHandler handler) {
  (void)app_.run_on_main([&] { handler_ = std::move(handler); });
}

base::Result<void> NotificationHost::set_badge_count(const std::string& label,
                                                     std::optional<std::int64_t> count) {
  return app_.run_on_main([&]() -> base::Result<void> {
    if (!app_.has_window(label)) return App::no_window(label);
    return set_badge_count_impl(label, count);
  });
}

void NotificationHost::clicked(const std::string& identifier) {
  // Clicks before a handler is installed are dropped.
  if (handler_) handler_(identifier);
}

}  // namespace shell
