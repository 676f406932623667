// Full screen of the shell's windows: asking, setting, and hearing when any window has left it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/observers.h"

namespace shell {

class App;

// Called on the main thread whenever any window of the application has left full screen.
using ExitFullscreenObserver = std::function<void()>;

// The public calls may be made from any thread; they carry the work to the main thread.
class WindowStateHost {
 public:
  explicit WindowStateHost(App& app);
  virtual ~WindowStateHost() = default;
  WindowStateHost(const WindowStateHost&) = delete;
  WindowStateHost& operator=(const WindowStateHost&) = delete;

  // Whether the window `label` is in full screen; fails when there is no such window.
  base::Result<bool> is_fullscreen(const std::string& label);
  // Asks for full screen on or off. The change may take effect later (the window manager's
  // business); observers hear of a window that has left.
  base::Result<void> set_fullscreen(const std::string& label, bool fullscreen);
  // Adds an observer, kept for the life of the application; it is never removed.
  void observe_exit_fullscreen(ExitFullscreenObserver observer);

 protected:
  // Main thread only.
  virtual base::Result<bool> is_fullscreen_impl(const std::string& label) = 0;
  virtual base::Result<void> set_fullscreen_impl(const std::string& label, bool fullscreen) = 0;
  // Backends call it on the main thread when a window has left full screen.
  void exited_fullscreen();

  App& app() { return app_; }

 private:
  App& app_;
  ObserverList<> observers_;
};

}  // namespace shell
