#include "lib/window_events.h"

#include <system_error>
#include <thread>

#include "base/fatal.h"
#include "base/locking.h"
#include "shell/window_state.h"

namespace brivet {

namespace {

std::unique_lock<std::mutex> lock_labels(std::mutex& mutex) {
  return base::lock_or_end<std::unique_lock<std::mutex>>(mutex, "windows leaving full screen");
}

}  // namespace

void HideAfterFullscreen::insert(const std::string& label) {
  auto lock = lock_labels(mutex_);
  labels_.insert(label);
}

bool HideAfterFullscreen::take(const std::string& label) {
  auto lock = lock_labels(mutex_);
  return labels_.erase(label) > 0;
}

std::vector<std::string> HideAfterFullscreen::labels() const {
  auto lock = lock_labels(mutex_);
  return {labels_.begin(), labels_.end()};
}

bool take_fullscreen_label(HideAfterFullscreen& state, const std::string& label) {
  return state.take(label);
}

void on_window_event(shell::App& app, const std::string& label, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  auto fullscreen = app.window_state().is_fullscreen(label);
  if (!fullscreen || !*fullscreen) {
    (void)app.hide(label);
    return;
  }
  // A window cannot be hidden while it is in full screen: it leaves first, and whichever comes
  // first hides it, the report that it has left or the timer.
  std::shared_ptr<HideAfterFullscreen> state = app.try_state<HideAfterFullscreen>();
  if (!state) (void)app.state<HideAfterFullscreen>();  // ends the process: setup creates it
  state->insert(label);
  (void)app.window_state().set_fullscreen(label, false);
  state->timer_started();
  try {
    std::thread(hide_after_delay, std::ref(app), state, label).detach();
  } catch (const std::system_error&) {
    base::fatal("failed to spawn thread");
  }
}

void hide_after_delay(shell::App& app, std::shared_ptr<HideAfterFullscreen> state,
                      std::string label) {
  std::this_thread::sleep_for(state->delay());
  if (take_fullscreen_label(*state, label)) (void)app.hide(label);
  state->timer_finished();
}

void observe_exit_fullscreen(shell::App& app) {
  app.window_state().observe_exit_fullscreen([&app] { on_exit_fullscreen(app); });
}

void on_exit_fullscreen(shell::App& app) {
  HideAfterFullscreen& state = app.state<HideAfterFullscreen>();
  // The copy is taken under the lock, which is released before any window is hidden.
  for (const std::string& label : state.labels()) {
    if (take_fullscreen_label(state, label) && app.has_window(label)) (void)app.hide(label);
  }
}

}  // namespace brivet
