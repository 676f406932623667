// Closing windows: no window of the application ever closes. A close request hides the window;
// a window in full screen first leaves full screen and is hidden once it has left, or after a
// delay when leaving is never reported.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/app.h"

namespace brivet {

// The managed state of the labels of windows that were asked to close while in full screen and
// wait to be hidden once they have left it. Each operation holds the lock for one set operation.
class HideAfterFullscreen {
 public:
  // `delay`: how long a window waits for the report that it has left full screen.
  explicit HideAfterFullscreen(std::chrono::milliseconds delay = std::chrono::seconds(3))
      : delay_(delay) {}

  std::chrono::milliseconds delay() const { return delay_; }
  // Adds a label; one already there stays once. Any thread.
  void insert(const std::string& label);
  // Removes a label; answers whether it was there. Any thread.
  bool take(const std::string& label);
  // A copy of the labels, in the set's order. Any thread.
  std::vector<std::string> labels() const;

  // Delayed hides that have not finished yet (they reach the shell until then).
  int pending_timers() const { return pending_timers_.load(); }
  void timer_started() { pending_timers_++; }
  void timer_finished() { pending_timers_--; }

 private:
  std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  std::set<std::string> labels_;
  std::atomic<int> pending_timers_{0};
};

// Removes `label` from the state; answers whether it was there. Any thread.
bool take_fullscreen_label(HideAfterFullscreen& state, const std::string& label);

// The window-event listener of every window: a close request is prevented and the window hidden
// (at once, or once it has left full screen). Main thread.
void on_window_event(shell::App& app, const std::string& label, shell::WindowEvent& event);

// The delayed hide's thread body: after the state's delay, hides the window unless the
// exit-full-screen observer has already taken its label. Its own thread.
void hide_after_delay(shell::App& app, std::shared_ptr<HideAfterFullscreen> state,
                      std::string label);

// Registers on_exit_fullscreen for windows leaving full screen, for the life of the process.
// Main thread, once, from setup.
void observe_exit_fullscreen(shell::App& app);

// Any window has left full screen: hides every window that waits for it. Main thread.
void on_exit_fullscreen(shell::App& app);

}  // namespace brivet
