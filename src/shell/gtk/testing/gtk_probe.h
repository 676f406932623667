// What tests of the GTK shell read back from GTK, WebKit and the X server: window geometry and
// focus as X holds them, the labels of a window's menu bar, script results from a page, and the
// user's actions that only the platform can make (picking a menu item, a window manager's close
// request). Built into the GTK contract tests only, never into the application.
//
// Every call may be made from any thread but the main one: it carries its work to the main
// thread and waits there for GTK or WebKit where it must.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app.h"

namespace shell::gtk::probe {

// A window's client area as the X server has it: its top-left corner in root-window pixels
// (y downwards), its size, and whether it is mapped and viewable.
struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

// None when no window has the label or it has no X window yet.
std::optional<XGeometry> x_geometry(App& app, const std::string& label);

// The X window id of the window's client area; none as above.
std::optional<unsigned long> x_window(App& app, const std::string& label);

// The size of the X screen (the root window), in pixels.
std::optional<std::pair<int, int>> x_screen_size(App& app);

// Whether the X input focus is on the window or inside it.
bool has_input_focus(App& app, const std::string& label);

// The labels of the window's menu bar in order; empty without a menu bar or while it is hidden.
std::vector<std::string> menu_bar_labels(App& app, const std::string& label);

// Activates the menu item that `path` (labels, from the menu bar down) names, as a click on it
// does. False when there is no such item.
bool activate_menu_item(App& app, const std::string& label, const std::vector<std::string>& path);

// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
bool request_close(App& app, const std::string& label);

// Waits until the window's web view shows a page that has finished loading.
bool wait_loaded(App& app, const std::string& label, std::chrono::milliseconds timeout);

// Evaluates `expression` in the window's page and answers its value as JSON (undefined as null).
base::Result<nlohmann::json> evaluate(App& app, const std::string& label,
                                      const std::string& expression,
                                      std::chrono::milliseconds timeout);

// A window's state as the window manager has last told GDK.
struct WindowFlags {
  bool maximized = false;
  bool iconified = false;
};
// None when no window has the label or it has no GDK window yet.
std::optional<WindowFlags> window_flags(App& app, const std::string& label);

// Sets GTK's setting of what a double click on a title bar does ("toggle-maximize", "minimize",
// "none", ...), as the user's desktop settings do.
void set_titlebar_double_click(App& app, const std::string& action);

// Whether the application's session-bus connection is open and owns the application's name.
bool owns_bus_name(App& app);

// The launcher-entry updates (the badge) that reach the session bus from now on, while it lives.
struct LauncherUpdate {
  std::string application;  // "application://<desktop file name>"
  std::int64_t count = 0;
  bool count_visible = false;
};
class LauncherWatch {
 public:
  explicit LauncherWatch(App& app);
  ~LauncherWatch();
  LauncherWatch(const LauncherWatch&) = delete;
  LauncherWatch& operator=(const LauncherWatch&) = delete;
  std::vector<LauncherUpdate> updates() const;

  struct State;

 private:
  App& app_;
  std::shared_ptr<State> state_;
};

}  // namespace shell::gtk::probe
