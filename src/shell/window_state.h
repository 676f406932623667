// The shell's window area: full screen (asking, setting, and hearing when any window has left it),
// minimising and maximising, and the user's title-bar double-click preference that chooses
// between them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/observers.h"

namespace shell {

class App;

// The user's title-bar double-click preference, in the terms of the two macOS user defaults it is
// decided by: the string `AppleActionOnDoubleClick` and the boolean
// `AppleMiniaturizeOnDoubleClick`, each absent when the user never set it. Other desktops map
// their own setting onto these keys.
struct TitleBarPreferences {
  std::optional<std::string> action_on_double_click;
  std::optional<bool> miniaturize_on_double_click;
  friend bool operator==(const TitleBarPreferences&, const TitleBarPreferences&) = default;
};

// A window the backend has found, ready for the title-bar actions.
struct NativeWindow {
  std::string label;
};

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

  // The user's title-bar double-click preference, read afresh on every call.
  TitleBarPreferences title_bar_preferences();
  // The window `label`; fails with the shell's error text when there is none.
  base::Result<NativeWindow> native_window(const std::string& label);
  // Minimises the window to the Dock or task bar. A window that has gone meanwhile is left alone.
  void miniaturize(const NativeWindow& window);
  // Toggles the window between its maximised and its own size. A window that has gone meanwhile is
  // left alone.
  void toggle_maximize(const NativeWindow& window);

 protected:
  // Main thread only.
  virtual base::Result<bool> is_fullscreen_impl(const std::string& label) = 0;
  virtual base::Result<void> set_fullscreen_impl(const std::string& label, bool fullscreen) = 0;
  virtual TitleBarPreferences title_bar_preferences_impl() = 0;
  virtual void miniaturize_impl(const std::string& label) = 0;
  virtual void toggle_maximize_impl(const std::string& label) = 0;
  // Backends call it on the main thread when a window has left full screen.
  void exited_fullscreen();

  App& app() { return app_; }

 private:
  App& app_;
  ObserverList<> observers_;
};

}  // namespace shell
