/*
 * Carries window requests to the main thread through App::run_on_main, where the backend's `_impl`
 * methods do the work, and returns their results. Exit observers take another path: they go
 * straight into a list that exited_fullscreen notifies.
 */
#include "shell/window_state.h"

#include <utility>

#include "shell/app.h"

namespace shell {

WindowStateHost::WindowStateHost(App& app) : app_(app) {}

base::Result<bool> WindowStateHost::is_fullscreen(const std::string& label) {
  return app_.run_on_main([&] { return is_fullscreen_impl(label); });
}

base::Result<void> WindowStateHost::set_fullscreen(const std::string& label, bool fullscreen) {
  return app_.run_on_main([&] { return set_fullscreen_impl(label, fullscreen); });
}

void WindowStateHost::observe_exit_fullscreen(ExitFullscreenObserver observer) {
  observers_.add(std::move(observer));
}

void WindowStateHost::exited_fullscreen() { observers_.notify(); }

TitleBarPreferences WindowStateHost::title_bar_preferences() {
  auto read = app_.run_on_main([this] { return title_bar_preferences_impl(); });
  // A failed read looks the same as preferences the user never set.
  return read ? std::move(*read) : TitleBarPreferences{};
}

base::Result<NativeWindow> WindowStateHost::native_window(const std::string& label) {
  return app_.run_on_main([&]() -> base::Result<NativeWindow> {
    if (!app_.has_window(label)) return App::no_window(label);
    // The handle is only the label, checked at this moment; later actions pass the label to the
    // backend again.
    return NativeWindow{label};
  });
}

void WindowStateHost::miniaturize(const NativeWindow& window) {
  (void)app_.run_on_main([&] { miniaturize_impl(window.label); });
}

void WindowStateHost::toggle_maximize(const NativeWindow& window) {
  (void)app_.run_on_main([&] { toggle_maximize_impl(window.label); });
}

}  // namespace shell
