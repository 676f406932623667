/*
 * Simulates a screen and its panels, guarding both with a mutex so that tests can set and read
 * them from any thread. Panel requests pass through record, which refuses unknown windows and logs
 * the rest; ordering front or out then also shows or hides the window in the app.
 */
#include "shell/memory/memory_screens.h"

#include <utility>

namespace shell::memory {

void MemoryScreens::set_screen(std::optional<ScreenValues> screen) {
  std::lock_guard lock(mutex_);
  screen_ = std::move(screen);
}

// Runs without mutex_ held, because an observer may ask for the screen and first_screen_impl takes
// that lock.
void MemoryScreens::post_screen_change() { screens_changed(); }

void MemoryScreens::post_screen_change_on_main() {
  (void)app_.run_on_main([this] { post_screen_change(); });
}

std::vector<PanelOperation> MemoryScreens::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::vector<std::string> MemoryScreens::panels() const {
  std::vector<std::string> labels;
  // Works on the copy that operations() makes under the lock, so later requests cannot disturb the
  // loop. A label made into a panel twice appears twice.
  for (const auto& operation : operations()) {
    if (operation.kind == PanelOperation::Kind::MakePanel) labels.push_back(operation.label);
  }
  return labels;
}

std::vector<PanelFrame> MemoryScreens::frames() const {
  std::vector<PanelFrame> frames;
  for (const auto& operation : operations()) {
    if (operation.kind == PanelOperation::Kind::SetFrame) {
      frames.push_back({operation.label, operation.frame});
    }
  }
  return frames;
}

std::size_t MemoryScreens::observer_count() const { return observers(); }

std::optional<ScreenValues> MemoryScreens::first_screen_impl() {
  std::lock_guard lock(mutex_);
  return screen_;
}

base::Result<void> MemoryScreens::record(PanelOperation operation) {
  // The app is asked before the lock is taken, and a refused operation leaves no record.
  if (!app_.has_window(operation.label)) return App::no_window(operation.label);
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(operation));
  return {};
}

base::Result<void> MemoryScreens::make_panel_impl(const std::string& label) {
  return record({PanelOperation::Kind::MakePanel, label, {}});
}

base::Result<void> MemoryScreens::set_panel_frame_impl(const std::string& label, Rect frame) {
  return record({PanelOperation::Kind::SetFrame, label, frame});
}

base::Result<void> MemoryScreens::order_front_impl(const std::string& label) {
  // An unknown label stops here, before the app is touched. If show itself fails, the operation
  // stays recorded.
  if (auto recorded = record({PanelOperation::Kind::OrderFront, label, {}}); !recorded) {
    return recorded;
  }
  return app_.show(label);
}

base::Result<void> MemoryScreens::order_out_impl(const std::string& label) {
  if (auto recorded = record({PanelOperation::Kind::OrderOut, label, {}}); !recorded) {
    return recorded;
  }
  return app_.hide(label);
}

}  // namespace shell::memory
