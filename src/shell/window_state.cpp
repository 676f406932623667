#include "shell/window_state.h"

#include <utility>

#include "shell/app.h"

namespace shell {

WindowStateHost::WindowStateHost(App& app) : app_(app) {}

base::Result<bool> WindowStateHost::is_fullscreen(const std::string& label) {
  return app_.on_main([&] { return is_fullscreen_impl(label); });
}

base::Result<void> WindowStateHost::set_fullscreen(const std::string& label, bool fullscreen) {
  return app_.on_main([&] { return set_fullscreen_impl(label, fullscreen); });
}

void WindowStateHost::observe_exit_fullscreen(ExitFullscreenObserver observer) {
  observers_.add(std::move(observer));
}

void WindowStateHost::exited_fullscreen() { observers_.notify(); }

}  // namespace shell
