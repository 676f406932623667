// The in-memory notification host: exact records of posts and badge values, and clicks that tests
// make. Its state lives on the loop thread; the test-facing calls carry their work there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/notifications.h"

namespace shell::memory {

class MemoryApp;

class MemoryNotifications : public NotificationHost {
 public:
  explicit MemoryNotifications(MemoryApp& app);

  struct Records {
    std::vector<NotificationPost> posts;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> badges;  // label, count
  };
  // A copy of the records, taken after every post handed over before this call. Any thread.
  Records records();

  // --- what tests set or do (any thread; click and has_click_handler not on the loop thread) ---
  void set_posting_needs_bundle(bool needs);
  // The next set_badge_count fails with `message`.
  void fail_next_badge(std::string message);
  // The user clicks the notification `identifier`: the click handler runs on the loop thread, and
  // this returns once it has.
  void click(const std::string& identifier);
  // The user dismisses it: nothing is told.
  void dismiss(const std::string& identifier);
  bool has_click_handler();

 protected:
  bool posting_needs_bundle_impl() override { return needs_bundle_; }
  void post_impl(NotificationPost notification) override;
  base::Result<void> set_badge_count_impl(const std::string& label,
                                          std::optional<std::int64_t> count) override;

 private:
  // Everything below: loop thread only.
  Records records_;
  bool needs_bundle_ = false;
  std::optional<std::string> badge_failure_;
};

}  // namespace shell::memory
